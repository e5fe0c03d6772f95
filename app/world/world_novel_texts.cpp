/*
 * Turns a world line into Markdown and prompt text, and puts the Markdown into a novel's material
 * folder. latestRound can pick the messages, buildWorldDialogueMarkdown renders them with the
 * world state, and writeNovelMaterialFile hands the text to the landing function and returns the
 * relative path. The prompt builders take a path and a message count and write nothing themselves.
 * writeFullDialogue joins rendering and writing for a whole line. The text helpers keep no state
 * between calls.
 */
#include "world/world_novel_texts.h"

#include "core/text.h"
#include "projects/store/project.h"
#include "projects/store/project_paths.h"

#include <QHash>
#include <QStringList>
#include <algorithm>

namespace pnd {

namespace {

// The prompts word for word; {name} marks are filled in one pass, so a card
// or line name that holds such a mark stays as it is.
const char kContinueTemplate[] = R"(你现在要接着{book}往下写**新的章节**。

它是我在 Pendraleth「世界模拟」里推演出的一条世界线（世界卡《{card}》，
世界线《{line}》）。我**最新推演出来的一轮**（{count}，一字未改，旁白的思考与状态栏
都在）已经落在书里这个文件：

`{path}`

第一步（**先读，再写**）：
1. 用 `file_read` 读上面这个文件，看清**这一轮新发生了什么**。
2. 列一遍 `章节内容/` 里**已经有**的章节，从**最后一章**读起 ——
   记住正文最后写到哪一句、人物当时在哪、各是什么状态。

然后接着写（一轮做完）：
1. **紧接着上回写完的地方**往下写：时间、地点、在场人物与各自的状态都要与
   上一章结尾对得上；**已经写过的内容不许重写**，也不要回头补写更早的段落。
2. 把这一轮新发生的事扩写成**新的章节**，落进 `章节内容/`：
   - **每一章 2000 字出头**即可（大致 1800~2500 字）：别写成一章上万字的巨章，
     也别几百字就收一章；
   - 章号**紧接现有的最大章号**往下排，文件名沿用 `第N章.md` 这种形状；
   - 一章一个文件；正文直接写，除正文外不要别的东西
     （不要"以下是第X章"这类交代，也不要解释你做了什么）。
3. 这一轮里出现的新设定，按需补进 `小说资料/` 下的这四份文件：
   `小说资料/世界观.md`、`小说资料/人物库.md`、`小说资料/故事大纲.md`、`小说资料/每章细纲.md`
   —— **只补不覆盖**，已经有用的内容一个字节都别动。
4. 写文件用 `file_write` 落进磁盘，**不要只在回复里贴一遍**。
5. **一轮做完就好，不要问我确认**：读文件 → 接着写 → 写文件 →
   回一句简短总结（新写了哪几章、每章讲了什么）。
)";

// The section headings described here are the ones buildWorldDialogueMarkdown writes with full =
// true, so wording changes must be made in both. {requirements} is filled in this template alone.
const char kMakeNovelTemplate[] = R"(你现在要为{book}做整理成稿。

它来自我在 Pendraleth「世界模拟」里推演出的一条世界线（世界卡《{card}》，
世界线《{line}》）。那条世界线的**全部对话原文**（{count}，一字未改，旁白的正文与
状态栏都在）已经落在书里这个文件：

`{path}`

第一步：用 `file_read` 把上面这个文件**从头读到尾**，再动手。

我这次的风格 / 要求（照这个来）：
{requirements}

你要做的（一轮做完）：
1. 读上面那个文件。里面每一节是「### 第 N 条 · 玩家 / 旁白」；旁白那一节下面
   可能还有「#### 状态栏 · 标题」；文件末尾是**此刻的世界状态**。
2. 把这份已有内容整理成一本能读下去的小说：
   - 设定写进 `小说资料/` 下的这四份文件：`小说资料/世界观.md`、`小说资料/人物库.md`、
     `小说资料/故事大纲.md`、`小说资料/每章细纲.md`；
   - 正文写进 `章节内容/`：一章一个 `.md`，从 `第1章.md` 往后接。
3. 铁律：**绝对不许编造原文里没有的**人物、地名、事件、设定与时间线 ——
   你的活是「整理 + 把叙述补顺」，不是「另写一本」；原文里的人名 / 称呼一律照抄。
   状态栏是**推演过程**的原始记录（数值怎么变的），
   写正文时按需取材，**不要原样抄进正文**。
4. 写文件用 `file_write` 落进磁盘，**不要只在回复里贴一遍**；已经有内容的文件
   只补不覆盖。
5. **一轮做完就好，不要问我确认、也不要一次只问一个问题**：
   读文件 → 整理 → 写文件 → 回一句简短总结（写了哪几份、每份记了什么）。
)";

// Copies the text character by character and swaps known marks on the way. With book = X,
// "a{book}b" copies a, finds the closing brace at index 6, appends X and goes on at index 7,
// giving "aXb". Inserted text is not scanned again. An unknown mark falls through and is copied as
// written.
QString fillTemplate(const char* tpl, const QHash<QString, QString>& values) {
  const QString text = QString::fromUtf8(tpl);
  QString out;
  out.reserve(text.size() + 256);
  qsizetype i = 0;
  while (i < text.size()) {
    if (text[i] == u'{') {
      const qsizetype end = text.indexOf(u'}', i + 1);
      // indexOf gives -1 when no closing brace follows, so this test also lets a lone opening
      // brace through as plain text.
      if (end > i) {
        const QString name = text.mid(i + 1, end - i - 1);
        if (auto it = values.constFind(name); it != values.constEnd()) {
          out += *it;
          i = end + 1;
          continue;
        }
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

// The result is the trimmed text, not the original, so outer spaces in a card or line name do not
// reach the output.
QString orDefault(const QString& text, const QString& fallback) {
  const QString t = trimmed(text);
  return t.isEmpty() ? fallback : t;
}

QString bookLabel(const QString& novelName) {
  const QString n = trimmed(novelName);
  return n.isEmpty() ? QStringLiteral("这本书") : QStringLiteral("《") + n + QStringLiteral("》");
}

// Renders nested values for a reader, not for parsing: texts carry no quotes.
// {"hp":3,"items":["a",null]} becomes {hp: 3, items: [a, null]}. Whatever is left after the scalar
// and array cases is treated as an object, and the function calls itself for the inner values.
QString valueText(const Json& v) {
  if (v.is_string()) return fromStd(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) return QString::fromStdString(v.dump());
  if (v.is_null()) return QStringLiteral("null");
  QStringList parts;
  if (v.is_array()) {
    for (const Json& item : v) parts << valueText(item);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
  }
  for (auto it = v.begin(); it != v.end(); ++it) parts << fromStd(it.key()) + QStringLiteral(": ") + valueText(it.value());
  return u'{' + parts.join(QStringLiteral(", ")) + u'}';
}

}  // namespace

// Walks back from the end past player messages and blank replies. For player, reply, player, blank
// reply it returns the first two messages, so a question still waiting for its answer is left out.
// Just the message directly before the reply is looked at: after another narrator message the
// reply is returned alone.
QList<WorldMessage> latestRound(const QList<WorldMessage>& messages) {
  for (qsizetype i = messages.size() - 1; i >= 0; --i) {
    const WorldMessage& m = messages[i];
    if (m.isPlayer() || trimmed(m.content).isEmpty()) continue;
    if (i > 0 && messages[i - 1].isPlayer()) return {messages[i - 1], m};
    return {m};
  }
  return {};
}

QString worldStateLines(const Json& state) {
  QStringList lines;
  if (!state.is_object()) return {};
  for (auto it = state.begin(); it != state.end(); ++it) {
    const Json& v = it.value();
    // The filter works on top-level entries alone. Zero, false and empty containers are kept, and
    // a null inside a list or object is still printed by valueText.
    if (v.is_null() || (v.is_string() && trimmed(fromStd(v.get<std::string>())).isEmpty())) continue;
    lines << QStringLiteral("- ") + fromStd(it.key()) + QStringLiteral("：") + valueText(v);
  }
  return lines.join(u'\n');
}

// Collects lines in a list and joins them at the end; the empty strings pushed along the way are
// the blank lines Markdown needs between blocks. The caller chooses the messages, and `full`
// changes just the wording and whether thinking is included, so the list passed must match the
// flag.
QString buildWorldDialogueMarkdown(const QString& cardName, const QList<WorldMessage>& messages, const Json& state,
                                   const QString& title, bool full) {
  const QString t = orDefault(title, QStringLiteral("未命名世界线"));
  const QString c = orDefault(cardName, QStringLiteral("未命名"));
  const qsizetype n = messages.size();
  // Whatever is not a player message counts as narrator: five messages with three from the player
  // are reported as 5, 3 and 2.
  const qsizetype p = std::count_if(messages.begin(), messages.end(), [](const WorldMessage& m) { return m.isPlayer(); });
  QStringList out;
  out << QStringLiteral("# 世界模拟 · ") + (full ? QStringLiteral("完整对话") : QStringLiteral("最新对话")) << QString();
  out << QStringLiteral("> 世界线：《") + t + QStringLiteral("》；世界卡：《") + c + QStringLiteral("》。");
  out << QStringLiteral("> 由 Pendraleth「世界模拟」导出：**一字未改**（玩家的话、旁白的正文") +
             (full ? QStringLiteral("与状态栏") : QStringLiteral("、思考与状态栏")) + QStringLiteral("都在），共 ") +
             QString::number(n) + QStringLiteral(" 条（玩家 ") + QString::number(p) + QStringLiteral(" 条 / 旁白 ") +
             QString::number(n - p) + QStringLiteral(" 条）。");
  out << (full ? QStringLiteral("> 旁白那一节下面可能还有「#### 状态栏 · 标题」一段；它是**推演过程**的原始记录，不是正文。")
               : QStringLiteral("> 旁白那一节下面可能还有「#### 思考」与「#### 状态栏 · 标题」两段；它们是**推演过程**的原始记录，不是正文。"));
  out << QString() << QStringLiteral("---");
  for (qsizetype i = 0; i < n; ++i) {
    const WorldMessage& m = messages[i];
    // Numbers count from 1 within the list passed in, not within the whole line, so a newest round
    // of two messages is numbered 1 and 2.
    out << QString() << QStringLiteral("### 第 ") + QString::number(i + 1) + QStringLiteral(" 条 · ") +
                            (m.isPlayer() ? QStringLiteral("玩家") : QStringLiteral("旁白"));
    out << QString() << trimmed(m.content);
    // Thinking and status bars are written for narrator messages alone, even if a player message
    // holds some.
    if (m.isPlayer()) continue;
    if (!full && !trimmed(m.thinking).isEmpty())
      out << QString() << QStringLiteral("#### 思考") << QString() << trimmed(m.thinking);
    for (const WorldStatusBar& bar : m.statusBars) {
      const QString barTitle = trimmed(bar.title);
      const QString body = trimmed(bar.body);
      // A bar with a title but no body still gets its heading; one with neither would leave a bare
      // heading, so it is skipped.
      if (barTitle.isEmpty() && body.isEmpty()) continue;
      out << QString() << QStringLiteral("#### 状态栏 · ") + barTitle << QString();
      if (!body.isEmpty()) out << body;
    }
  }
  // An empty state drops the closing section together with its rule and heading.
  const QString stateLines = worldStateLines(state);
  if (!stateLines.isEmpty())
    out << QString() << QStringLiteral("---") << QString()
        << (full ? QStringLiteral("## 这条世界线此刻的世界状态") : QStringLiteral("## 这一轮结束时的世界状态")) << QString()
        << stateLines;
  // Trimming first makes the single final line feed hold even when the last message is blank or
  // the state text ends in line breaks.
  return trimmedEnd(out.join(u'\n')) + u'\n';
}

// A count below 1 is worded as "这一轮" instead of a number. The path goes in untouched, while blank
// names get their fallback texts.
QString buildContinuePrompt(const QString& cardName, const QString& title, const QString& path, const QString& novelName,
                            qsizetype count) {
  return fillTemplate(kContinueTemplate,
                      {{QStringLiteral("book"), bookLabel(novelName)},
                       {QStringLiteral("card"), orDefault(cardName, QStringLiteral("未命名"))},
                       {QStringLiteral("line"), orDefault(title, QStringLiteral("未命名世界线"))},
                       {QStringLiteral("count"), count < 1 ? QStringLiteral("这一轮") : QString::number(count) + QStringLiteral(" 条")},
                       {QStringLiteral("path"), path}});
}

// Here a count below 1 reads "全部", as the file stands for the whole line. Blank requirements are
// replaced by a sentence that leaves style to the assistant, so the prompt has no empty section.
QString buildMakeNovelPrompt(const QString& cardName, const QString& title, const QString& path, qsizetype count,
                             const QString& novelName, const QString& requirements) {
  return fillTemplate(
      kMakeNovelTemplate,
      {{QStringLiteral("book"), bookLabel(novelName)},
       {QStringLiteral("card"), orDefault(cardName, QStringLiteral("未命名"))},
       {QStringLiteral("line"), orDefault(title, QStringLiteral("未命名世界线"))},
       {QStringLiteral("count"), count < 1 ? QStringLiteral("全部") : QString::number(count) + QStringLiteral(" 条")},
       {QStringLiteral("path"), path},
       {QStringLiteral("requirements"),
        orDefault(requirements, QStringLiteral("（我这次没写特别的要求：你按这条世界线本来的气质来定风格与视角。）"))}});
}

// Parameters are taken by value because the coroutine frame must own them across the wait;
// references could outlive the caller's objects. The location is checked before `land`, so a bad
// path is reported as pathEscape even when no document service is set.
QCoro::Task<MutationResult<QString>> writeNovelMaterialFile(ProgramTextLanding land, QString text, QString fileName,
                                                            Project project) {
  const QString relative = kWorldMaterialFolder + fileName;
  // The novel's own folder only: a 小说资料 that is a link out of it, or a
  // file name that climbs, is refused before anything is written.
  if (!resolveProjectFile(project.directoryPath, relative))
    co_return MutationResult<QString>::failure(
        MutationError(QStringLiteral("文件位置不在这本书的文件夹里：") + relative, MutationErrorCode::pathEscape));
  if (!land) co_return MutationResult<QString>::failure(MutationError(QStringLiteral("没有可用的文档服务")));
  ProgramText write;
  write.root = project.directoryPath;
  // Copied, not moved: `relative` is still needed for the result after the write has landed.
  write.relativePath = relative;
  write.text = std::move(text);
  write.reason = QString::fromUtf16(kBeforeWorldMaterialReason);
  auto landing = land(std::move(write));
  const MutationResult<QString> landed = co_await std::move(landing);
  // The landing's own error is passed on unchanged, so callers see its message and code.
  if (const auto* e = landed.errorOrNull()) co_return MutationResult<QString>::failure(*e);
  co_return MutationResult<QString>::success(relative);
}

// An empty optional means success; a value is the message to show. The failure text tells the
// writer that the file named in the prompt may be empty or missing, and how to go on without it.
QCoro::Task<std::optional<QString>> writeFullDialogue(ProgramTextLanding land, Project project, Json state,
                                                      WorldLine line) {
  const QString text = buildWorldDialogueMarkdown(line.cardName, line.messages, state, line.title, true);
  auto writing = writeNovelMaterialFile(std::move(land), text, kWorldFullDialogueFile, project);
  const auto written = co_await std::move(writing);
  if (const auto* e = written.errorOrNull())
    co_return QStringLiteral("这条世界线的对话没能写进《") + project.name + QStringLiteral("》里：") + e->message() +
        QStringLiteral("\n下面那段提示词里说的那份文件可能是空的或不存在 —— 你可以先在书里放一份再发，或者直接跟助手说明内容在哪。");
  co_return std::nullopt;
}

// The time is added after the base is sanitised, so its format has to be fit for file names by
// itself: 14:07 is written 14-07, as Windows forbids colons in names.
QString defaultWorldNovelTitle(const WorldLine& line, const QDateTime& now) {
  QString base = trimmed(line.title);
  if (base.isEmpty()) base = trimmed(line.cardName);
  if (base.isEmpty()) base = QStringLiteral("世界模拟");
  return sanitizeFileName(base) + QStringLiteral(" · ") + now.toString(QStringLiteral("MM-dd HH-mm"));
}

// Compares the name with its sanitised form, so the check follows the same rules that
// defaultWorldNovelTitle uses and cannot drift from them.
bool hasForbiddenNameCharacters(const QString& name) { return sanitizeFileName(name) != name; }

}  // namespace pnd
