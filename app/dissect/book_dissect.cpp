/*
 * Turns chapter texts into the prompts of a dissection request and the lines shown about a run.
 * dissectMaterial() trims a fetched chapter and cuts it to a cap from dissectChapterCap(), giving
 * a material for buildBatchDissectPrompt() and stats for the summary, truncation and private-use
 * lines. The single-chapter and batch prompts share the length line and the closing world-view
 * block. Nothing here sends a request, and lengths are QString sizes, so a character outside the
 * basic plane counts as two.
 */
#include "dissect/book_dissect.h"

#include "core/text.h"
#include "dissect/dissect_error.h"

namespace pnd {

namespace {

// A cut chapter states both lengths, such as 12000 in the original and 8000 sent, so the model
// knows that the text stops early.
QString bodyLine(qsizetype fullLength, qsizetype sent, bool truncated) {
  if (truncated) return QStringLiteral("【正文（原文共 %1 字，已截断，只用了前 %2 字）】").arg(fullLength).arg(sent);
  return QStringLiteral("【正文（共 %1 字）】").arg(fullLength);
}

// The first line refers to "the part above", so both prompts append this block last, after their
// own output structure.
const QStringList& worldViewBlock() {
  static const QStringList lines{
      QStringLiteral("上面那部分写完，接着给**这几章**一份世界观（同一次输出里写完，中间不要空话过渡）："),
      QStringLiteral("## 世界观"),
      QStringLiteral("## 世界背景"),
      QStringLiteral("（这几章能看出的世界底色：时代 / 大环境 / 明暗两条线；看不出来就照实写「没提到」）"),
      QStringLiteral("## 力量体系与境界"),
      QStringLiteral("（等级 / 境界 / 功法体系，以及彼此的高低关系；正文没提到就照实写「没提到」）"),
      QStringLiteral("## 势力与组织"),
      QStringLiteral("（门派 / 家族 / 组织 / 阵营，一行一个：名字 — 这几章里干了什么）"),
      QStringLiteral("## 重要人物"),
      QStringLiteral("（一行一个：人名 — 身份 / 立场 / 这几章里的变化；名字必须与正文一字不差）"),
      QStringLiteral("## 地理与场景"),
      QStringLiteral("（地名 / 场景，一行一个：名字 — 这几章里发生过什么；没提到就照实写「没提到」）"),
      QStringLiteral("## 规则与禁忌"),
      QStringLiteral("（世界运行的规矩 / 代价 / 禁忌；正文没写到的**不许替它补**）"),
      QStringLiteral("## 这几章的走向与伏笔"),
      QStringLiteral("（这几章把故事推到了哪一步、埋了什么、回收了什么 —— 只写这几章的范围）"),
  };
  return lines;
}

// Ends each piece with a line break and trims the outside. Empty pieces survive as blank lines
// inside: "a", "", "b" becomes "a", a blank line and "b".
QString joinLines(const QStringList& pieces) {
  QString out;
  for (const QString& p : pieces) out += p + u'\n';
  return trimmed(out);
}

}  // namespace

// Gives an uploaded text the same shape as a web book. Chapters and texts are filled in step, so
// one index serves both lists.
DissectBook dissectBookFromTxt(const TxtBook& txt) {
  DissectBook book;
  book.title = txt.name;
  book.sourceName = QStringLiteral("本地上传");
  QStringList texts;
  for (const TxtChapter& c : txt.chapters) {
    // The address stays empty because fetch finds the text by index.
    book.chapters.append({c.title, QString()});
    texts << c.text;
  }
  // The texts are captured by value, so the book does not depend on `txt` after this function
  // returns. An index out of range yields an empty string, which dissectMaterial() rejects.
  book.fetch = [texts](int index) -> QCoro::Task<QString> {
    co_return index >= 0 && index < texts.size() ? texts[index] : QString();
  };
  return book;
}

QString txtUploadNotice(const TxtBook& txt) {
  if (txt.headingsFound) return QStringLiteral("已从「%1」里认出 %2 章。").arg(txt.name).arg(txt.chapters.size());
  return QStringLiteral("没认出章节标题，整篇当一章拆。想按章拆，先把「第 X 章」这类章头补上。");
}

// The first branch also keeps zero away from the division. Up to 16 chapters the 2500 limit holds;
// 17 chapters get 40000 / 17 = 2352 each and 20 get 2000, so a batch stays within 40000 in total.
int dissectChapterCap(int n) { return n <= 1 ? 8000 : std::min(40000 / n, 2500); }
// The larger budget is flat: 2 chapters get the same 8192 as 20.
int dissectOutputBudget(int n) { return n < 2 ? 3072 : 8192; }

// Counts code points from U+E000 to U+F8FF, the private use area of the basic plane. Characters
// there have no standard meaning, and dissectPrivateUseLine() reports them to the user.
int countPrivateUse(const QString& text) {
  int n = 0;
  for (const char32_t cp : text.toUcs4())
    if (cp >= 0xE000 && cp <= 0xF8FF) ++n;
  return n;
}

// Both values go into one arg() call, which fills the markers in a single pass, so a title that
// contains "%1" is left as it is.
QString emptyChapterMessage(int position, const QString& title) {
  return QStringLiteral("第 %1 章「%2」的正文没抓到（站点可能限流或改版），换一章或过会儿再试。").arg(QString::number(position), title);
}

// Builds what the model gets and what the user is told from one text, so the two agree on the
// lengths. The full length is measured after trimming.
std::pair<DissectChapterMaterial, DissectChapterStats> dissectMaterial(int position, const QString& title,
                                                                        const QString& fetched, int cap) {
  const QString text = trimmed(fetched);
  if (text.isEmpty()) throw DissectError(emptyChapterMessage(position, title));
  DissectChapterMaterial m;
  m.position = position;
  m.title = title;
  m.fullLength = text.size();
  // A text of exactly the cap is not cut: with a cap of 8000, 8000 passes whole and 8001 is
  // truncated.
  m.truncated = m.fullLength > cap;
  m.text = m.truncated ? cutUtf16(text, cap) : text;
  DissectChapterStats s;
  s.position = position;
  s.fullLength = m.fullLength;
  // Read from the text that was kept, not from the cap, so it stays right if the cut returns less
  // than the cap.
  s.usedLength = m.text.size();
  s.truncated = m.truncated;
  // Counted over the whole trimmed chapter, so the number can include characters beyond the cut.
  s.privateUseCount = countPrivateUse(text);
  return {m, s};
}

// The rules tell the model to follow the structure given in the user message, so the headings in
// the prompts below are part of the same contract.
QString dissectSystemPrompt() {
  return QStringList{
      QStringLiteral("你是资深网文编辑，专门做\"拆书\"：把给你的正文拆成能直接拿去写下一章的章节细纲，并顺手把这批资料撑得住的世界观整理出来 —— 两样都要在**这一次**输出里写完。"),
      QStringLiteral("硬要求："),
      QStringLiteral("1. 只依据给你的正文，一个字都不许编造；正文里看不清、缺失的地方，直接写「原文缺失」；世界观那几栏在正文里查无实据，就写「没提到」，不许拿常识、同类作品或自己的想象补上。"),
      QStringLiteral("2. 专有名词（人名、地名、门派、功法、法宝、境界、组织）必须与正文完全一致，不许改写，不许换同义词。"),
      QStringLiteral("3. 一律用中文；严格按 user 里给的结构输出，小标题与章号、章标题原样照抄，不许写前言后语、不许加代码块。"),
      QStringLiteral("4. 每条都要\"能照着往下写\"：写清谁做了什么、为什么、结果如何，不许写\"剧情推进\"\"人物登场\"这种空话。"),
      QStringLiteral("5. 正文可能被截断：哪一章明显没写完，就在那一章里点一句\"正文被截断\"，后面的情节**不许猜**。"),
      QStringLiteral("6. 世界观只写这几章正文撑得住的结论；前后对不上的地方如实写\"前后不一致\"，不许自己抹平。"),
  }.join(u'\n');
}

// `text` is the part to send, already cut, while `fullLength` is the length before the cut.
QString buildChapterDissectPrompt(const QString& text, qsizetype fullLength, const QString& bookTitle,
                                  const QString& chapterTitle, const QString& sourceName, bool truncated,
                                  const QString& myBook) {
  QStringList p;
  p << QStringLiteral("【要拆的书】《%1》（来源：%2）").arg(bookTitle, sourceName)
    << QStringLiteral("【这一章】") + chapterTitle << bodyLine(fullLength, text.size(), truncated) << trimmed(text);
  // The user's own book is optional; without a title the section is left out altogether.
  if (!myBook.isEmpty())
    p << QString()
      << QStringLiteral("【我手头的书】《") + myBook +
             QStringLiteral("》—— 这一条只影响「下一章可以怎么接」和「这几章的走向与伏笔」那两栏的取舍，其它栏目必须严格照上面这本参考书的原文写。");
  p << QString() << QStringLiteral("请严格按下面的结构输出（小标题原样保留）：")
    << QStringLiteral("## 一句话概括") << QStringLiteral("（40 字以内，写清这一章最核心的那件事）")
    << QStringLiteral("## 章节大纲") << QStringLiteral("（按情节先后 5~10 条，每条 20~60 字，写清\"谁—做了什么—结果\"）")
    << QStringLiteral("## 主线推进") << QStringLiteral("（这一章把主线推到了哪一步；只是过场就写\"本章是过场\"）")
    << QStringLiteral("## 人物与关系变化") << QStringLiteral("（一行一个：人物 — 这一章里的地位 / 关系 / 态度变化）")
    << QStringLiteral("## 爽点与情绪") << QStringLiteral("（爽点 / 钩子落在哪，读者会在哪一句被抓住）")
    << QStringLiteral("## 伏笔与回收") << QStringLiteral("（埋了什么、回收了什么；没有就写\"本章无\"）")
    << QStringLiteral("## 下一章可以怎么接") << QStringLiteral("（2~4 条可行走向，并标出最推荐的一条与理由）");
  p << worldViewBlock();
  return joinLines(p);
}

// Lists the materials twice, first with their texts and then as an empty outline to fill in.
// Chapter numbers come from `position`, not from the place in the list.
QString buildBatchDissectPrompt(const QString& bookTitle, const QList<DissectChapterMaterial>& materials,
                                const QString& sourceName, const QString& myBook) {
  const qsizetype n = materials.size();
  QStringList p;
  // arg() replaces both "%1" markers of the second line with the chapter count.
  p << QStringLiteral("【要拆的书】《%1》（来源：%2）").arg(bookTitle, sourceName)
    << QStringLiteral("【这一批】这本书的 %1 章 —— 一次拆完：这 %1 章的细纲 + 一份世界观都要在**这一次**输出里写完。").arg(n)
    << QStringLiteral("【资料】下面是这一批每一章的正文（原文照抄，专有名词一字不改）；哪一章被截断了都在那一章上面写明。");
  for (const DissectChapterMaterial& m : materials)
    p << QString() << QStringLiteral("## 第 %1 章 · %2").arg(QString::number(m.position), m.title)
      << bodyLine(m.fullLength, m.text.size(), m.truncated) << trimmed(m.text);
  if (!myBook.isEmpty())
    p << QString()
      << QStringLiteral("【我手头的书】《") + myBook +
             QStringLiteral("》—— 这一条只影响「爽点与伏笔」和「这几章的走向与伏笔」的取舍，别的栏目必须严格照上面这几章的正文写。");
  p << QString()
    << QStringLiteral("请严格按下面的结构输出（小标题原样保留；章号与章标题**照抄**，别改写、别合并、别漏章；查无实据就写「原文缺失」/「没提到」）：");
  // These headings repeat the ones above the chapter texts word for word, since the prompt asks
  // for them to be copied.
  for (const DissectChapterMaterial& m : materials)
    p << QStringLiteral("## 第 %1 章 · %2").arg(QString::number(m.position), m.title)
      << QStringLiteral("- 一句话：（40 字以内，写清这一章最核心的那件事）")
      << QStringLiteral("- 细纲：（3~6 条，每条一句\"谁—做了什么—结果\"）")
      << QStringLiteral("- 人物与关系：（一行一个：人物 — 这一章里的地位 / 关系 / 态度变化）")
      << QStringLiteral("- 爽点与伏笔：（爽点 / 钩子落在哪；埋了什么、回收了什么）") << QString();
  p << worldViewBlock();
  return joinLines(p);
}

// Reports the full lengths, even for chapters that were cut; dissectTruncatedLine() adds how much
// was used.
QString dissectSummaryLine(const QList<DissectChapterStats>& stats) {
  QStringList entries;
  for (const DissectChapterStats& s : stats) entries << QStringLiteral("第 %1 章 %2 字").arg(s.position).arg(s.fullLength);
  return QStringLiteral("拆了 %1 章（每章正文：%2）—— 正文不显示、也不保存。").arg(stats.size()).arg(entries.join(QStringLiteral(" · ")));
}

// Returns nullopt when no chapter was cut, so an absent line differs from an empty one. `cap`
// should be the value passed to dissectMaterial(), as the text names it as the limit per chapter.
std::optional<QString> dissectTruncatedLine(const QList<DissectChapterStats>& stats, int cap) {
  QStringList entries;
  for (const DissectChapterStats& s : stats)
    if (s.truncated) entries << QStringLiteral("第 %1 章原文 %2 字，只用了前 %3 字").arg(s.position).arg(s.fullLength).arg(s.usedLength);
  if (entries.isEmpty()) return std::nullopt;
  return entries.join(QStringLiteral("；")) + QStringLiteral("（这一批每章最多喂 %1 字，后面没喂给模型）。").arg(cap);
}

std::optional<QString> dissectPrivateUseLine(const QList<DissectChapterStats>& stats) {
  QStringList entries;
  for (const DissectChapterStats& s : stats)
    if (s.privateUseCount > 0) entries << QStringLiteral("第 %1 章 %2 个").arg(s.position).arg(s.privateUseCount);
  if (entries.isEmpty()) return std::nullopt;
  return entries.join(QStringLiteral("、")) + QStringLiteral("是混淆字体，没能还原（已原样保留，没丢字）。");
}

// Puts a heading with the batch size before the model's answer and trims the whole, so trailing
// blank lines are not copied.
QString dissectCopyText(int batchSize, const QString& result) {
  return trimmed(QStringLiteral("拆书结果：拆了 %1 章 + 一份世界观（一次请求出的）\n\n").arg(batchSize) + result);
}

}  // namespace pnd
