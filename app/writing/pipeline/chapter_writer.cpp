/*
 * Writes the next chapter of a novel in one pass: it finds the number, gathers materials and
 * recent chapters, fits them into the model's token budget, streams the text, and lands the
 * chapter followed by a summary entry. The summaries and chapters written by one pass are read
 * back as context by the next, so heading forms and file names have to agree between the writing
 * and the reading side. The free functions work on text alone; disk, model and landing are reached
 * through the writer's dependencies.
 */
#include "writing/pipeline/chapter_writer.h"

#include "ai/model_catalog.h"
#include "core/text.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/novel_folder_scan.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"
#include "writing/pipeline/context_bundle.h"
#include "writing/pipeline/pipeline_records.h"
#include "writing/pipeline/pipeline_stores.h"
#include "writing/pipeline/thinking_filter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace pnd {

namespace {

// Covers the basic ideographs, extension A and the compatibility block. Chinese punctuation such
// as "，" (U+FF0C) and ideographs above U+FFFF are outside and count as other characters.
bool isCjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

template <typename F>
void forEachCodePoint(const QString& text, F f) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    // A valid surrogate pair is passed on as one code point and its second half skipped, so it is
    // counted once. A lone half goes through with its own value.
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    f(c);
  }
}

// Falls by 25 for each step in the enum's order: 100, 75, 50 and so on. Reordering the enum
// changes the weights.
double priorityWeight(ContextPriority p) { return 100.0 - 25.0 * enumIndex(p); }

}  // namespace

// A rough measure, not a tokenizer: "你好 ab" gives 2 × 1.5 + 3 × 0.25 = 3.75, rounded up to 4.
// Empty text still counts as 1, which keeps the division in truncateToTokens away from zero.
int64_t estimateTokens(const QString& text) {
  double sum = 0;
  forEachCodePoint(text, [&](char32_t c) { sum += isCjk(c) ? 1.5 : 0.25; });
  return std::max<int64_t>(1, int64_t(std::ceil(sum)));
}

// Cuts in proportion to the estimate, as if the mix of characters were even throughout. 100
// Chinese characters are estimated at 150, so an allowance of 75 keeps 50 of them. The dots come
// on top of the allowance, and an allowance below 1 gives empty text without dots.
QString truncateToTokens(const QString& text, int64_t allowed) {
  if (allowed < 1) return {};
  const int64_t estimate = estimateTokens(text);
  if (allowed >= estimate) return text;
  qsizetype cut = qsizetype(std::floor(double(text.size()) * (double(allowed) / double(estimate))));
  cut = std::clamp<qsizetype>(cut, 0, text.size());
  // Steps back by one unit so that the cut does not leave half a surrogate pair at the end.
  if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
  return text.left(cut) + QStringLiteral("...");
}

int64_t countCjkChars(const QString& text) {
  int64_t n = 0;
  forEachCodePoint(text, [&](char32_t c) { n += isCjk(c) ? 1 : 0; });
  return n;
}

// Spends the budget in two rounds: mandatory sections take up to their full estimate, then the
// others get shares by score. The report lists the sections in the order they were served, while
// the text keeps the order in which the caller passed them.
ContextAssembly assembleContext(const QList<ContextSection>& sections, int currentChapter, int64_t budget) {
  ContextAssembly out;
  if (sections.isEmpty()) return out;
  struct Scored {
    int index;
    double score;
    int64_t estimate;
  };
  QList<Scored> scored;
  for (int i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    double bonus = 0;
    // Nearer chapters get more: distance 0 adds 20, distance 1 about 18.2, distance 5 about 13.3
    // and distance 10 adds 10. A section without a chapter number gets no bonus.
    if (s.chapterNumber)
      bonus = std::clamp(20.0 / (std::abs(currentChapter - *s.chapterNumber) * 0.1 + 1.0), 0.0, 20.0);
    scored.append({i, priorityWeight(s.priority) + bonus, estimateTokens(s.content)});
  }
  std::stable_sort(scored.begin(), scored.end(), [&](const Scored& a, const Scored& b) {
    // Equal scores are settled by id, so the result does not depend on the order of the input.
    if (a.score != b.score) return a.score > b.score;
    return sections[a.index].id < sections[b.index].id;
  });
  // Indexed by the section's place in the input, not by its rank, because the text is put together
  // in input order at the end.
  QList<int64_t> allotment(sections.size(), 0);
  int64_t remaining = budget;
  for (const Scored& s : scored) {
    if (sections[s.index].priority != ContextPriority::mandatory) continue;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires, even with a negative budget. A mandatory section that finds nothing left gets 0
    // and is reported as truncated.
    const int64_t a = std::clamp<int64_t>(s.estimate, 0, std::max<int64_t>(remaining, 0));
    allotment[s.index] = a;
    out.sections.append({sections[s.index].id, a, a < s.estimate ? TruncationStatus::truncated : TruncationStatus::full});
    remaining -= a;
  }
  double weights = 0;
  for (const Scored& s : scored)
    if (sections[s.index].priority != ContextPriority::mandatory) weights += s.score;
  for (const Scored& s : scored) {
    if (sections[s.index].priority == ContextPriority::mandatory) continue;
    if (remaining <= 0) {
      // Sections that come too late are still listed, so the report names them all.
      out.sections.append({sections[s.index].id, 0, TruncationStatus::omitted});
      continue;
    }
    // Each share is taken from what is left at that moment, while weights stays the full sum. With
    // 1000 left and two long sections scoring 90 and 60, the first gets 1000 × 90 / 150 = 600 and
    // the second 400 × 60 / 150 = 160.
    int64_t share = weights > 0 ? int64_t(std::ceil(double(remaining) * s.score / weights)) : 0;
    // Rounding up may overshoot by one, so the share is held to what is left; it also does not
    // exceed what the section needs.
    share = std::min(std::min(std::max<int64_t>(share, 0), s.estimate), remaining);
    const TruncationStatus status = share >= s.estimate ? TruncationStatus::full
                                    : share < 1         ? TruncationStatus::omitted
                                                        : TruncationStatus::truncated;
    allotment[s.index] = share;
    out.sections.append({sections[s.index].id, share, status});
    remaining -= share;
  }
  QStringList texts;
  for (int i = 0; i < sections.size(); ++i) {
    const QString t = truncateToTokens(sections[i].content, allotment[i]);
    // A section granted nothing comes back empty and is left out, so no stray blank lines separate
    // the others.
    if (!t.isEmpty()) texts << t;
  }
  out.text = texts.join(QStringLiteral("\n\n"));
  return out;
}

// Takes the reply and a reserve of 15 percent off the window: 32000 with a maximum output of 8000
// leaves 32000 − 8000 − 4800 = 19200, which is then held between kSmallest and kLargest. Without a
// known window the default budget applies.
ContextBudget ContextBudget::fromWindow(std::optional<int64_t> window, std::optional<int64_t> maxOutput) {
  if (!window || *window <= 0) return {};
  const int64_t w = *window;
  // The output is at least 1024 and otherwise no larger than the window. The max keeps the two
  // bounds in order for a window below 1024.
  const int64_t output = std::clamp<int64_t>(maxOutput && *maxOutput > 0 ? *maxOutput : kChapterMaxTokens, 1024,
                                             std::max<int64_t>(w, 1024));
  const int64_t reserve = std::llround(0.15 * double(w));
  return {std::clamp<int64_t>(w - output - reserve, kSmallest, kLargest)};
}

ContextBudget ContextBudget::forModel(const QString& modelId) {
  if (modelId.isEmpty()) return {};
  const std::optional<PresetModel> entry = ModelCatalog::instance().findPresetModel(modelId);
  // A context window of zero or less in the catalog counts as unknown, as does a model the catalog
  // lacks. An output limit of zero or less is passed on as none, so kChapterMaxTokens is used for
  // it.
  if (!entry || entry->contextWindow <= 0) return {};
  return fromWindow(entry->contextWindow,
                    entry->maxOutputTokens > 0 ? std::optional<int64_t>(entry->maxOutputTokens) : std::nullopt);
}

QString canonSectionText(const QList<CanonEntry>& entries) {
  // Read by enumIndex, so the order must match that of CanonEntryType, and a new type needs its
  // heading here.
  static const QStringList headings = {QStringLiteral("人物"), QStringLiteral("地点"), QStringLiteral("设定"),
                                       QStringLiteral("情节")};
  QStringList lines;
  for (CanonEntryType type : enumValues<CanonEntryType>()) {
    QStringList group;
    for (const auto& e : entries)
      if (e.type == type) group << QStringLiteral("- ") + e.name + QStringLiteral("：") + e.description;
    // A type without entries gets no heading, and no entries at all give an empty text, which
    // gatherContextSources leaves out.
    if (group.isEmpty()) continue;
    lines << QStringLiteral("## ") + headings[enumIndex(type)];
    lines << group;
  }
  return lines.join(u'\n');
}

// The system message carries the demands and the context, the user message the request itself. The
// heading asked for in the second demand is the form extractChapterTitle looks for, so the two
// have to change together.
QList<ChatMessage> buildChapterContinuationPrompt(int n, const QString& context, const std::optional<QString>& instruction,
                                                  int minimum) {
  QString system;
  for (const QString& line :
       {QStringLiteral("你是一位专业的中文网络小说连载作家，正在续写一部长篇小说。"), QStringLiteral("请严格遵守以下要求："),
        QStringLiteral("1. 只输出【第%1章】的正文，不要解释、不要大纲、不要总结。").arg(n),
        QStringLiteral("2. 第一行用「# 第%1章 标题」给出本章标题。").arg(n),
        QStringLiteral("3. 正文不少于 %1 个中文字，情节完整、有推进。").arg(minimum),
        QStringLiteral("4. 严格沿用下方设定中的主角姓名、修炼体系与专有名词，保持前后一致。"),
        QStringLiteral("5. 与最近章节自然衔接，不要重复已发生的情节。")})
    system += line + u'\n';
  // With a blank context the introducing line is left out too, so the model is not told to follow
  // settings that are not there.
  if (!trimmed(context).isEmpty())
    system += QStringLiteral("\n———— 已有设定与前情（务必遵循）————\n") + context;
  QString user = QStringLiteral("请续写第 %1 章。").arg(n);
  if (instruction && !trimmed(*instruction).isEmpty()) user += QStringLiteral("本章写作要求：") + trimmed(*instruction);
  return {ChatMessage::system(system), ChatMessage::user(user)};
}

// Only the first line that is not blank can hold the title: "# 第3章 夜雨" gives "夜雨". The number in
// the heading is not compared with n. Without a usable heading the title is "第3章" for n = 3.
QString extractChapterTitle(const QString& text, int n) {
  static const QRegularExpression heading = ecmaRegex(QStringLiteral(R"(^#+\s*第\d+章\s*(.*)$)"));
  for (const QString& line : text.split(u'\n')) {
    const QString t = trimmed(line);
    if (t.isEmpty()) continue;
    const auto m = heading.match(t);
    if (m.hasMatch() && !trimmed(m.captured(1)).isEmpty()) return trimmed(m.captured(1));
    // Stops at the first line with text, so a heading further down is not mistaken for the title.
    break;
  }
  return QStringLiteral("第%1章").arg(n);
}

namespace {
const QRegularExpression& summaryHeading() {
  static const QRegularExpression re = ecmaRegex(QStringLiteral(R"(^##[ \t]*第[ \t]*(\d+)[ \t]*章)"), false, true);
  return re;
}
}  // namespace

// Splits the text at lines that begin with "##" and drops the pieces whose chapter is gone. If
// only chapter 2 lives, the text before the first heading and the piece "## 第2章 …" stay, and "##
// 第1章 …" goes. Pieces under other headings, "###" among them, are kept unchanged.
QString filterChapterSummaries(const QString& text, const std::function<bool(int)>& chapterLives) {
  QList<qsizetype> starts;
  for (qsizetype i = 0; i < text.size(); ++i)
    if ((i == 0 || text[i - 1] == u'\n') && text.mid(i, 2) == QStringLiteral("##")) starts << i;
  if (starts.isEmpty()) return text;
  QString out = text.left(starts.first());
  for (int k = 0; k < starts.size(); ++k) {
    // A piece runs up to the next heading or the end of the text, so a heading is dropped together
    // with the lines below it.
    const qsizetype end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    const QString segment = text.mid(starts[k], end - starts[k]);
    const auto m = summaryHeading().match(segment);
    if (m.hasMatch() && m.capturedStart() == 0 && !chapterLives(m.captured(1).toInt())) continue;
    out += segment;
  }
  return out;
}

// Heading lines go first, because once the white space is removed there are no lines left to
// recognise them by. Text of up to 140 units stays whole; a longer one is cut there and gets "…".
QString summaryExcerpt(const QString& text) {
  static const QRegularExpression headingLines = ecmaRegex(QStringLiteral("^#.*$"), false, true);
  static const QRegularExpression spaces = ecmaRegex(QStringLiteral(R"(\s+)"));
  QString t = text;
  t.remove(headingLines);
  t.remove(spaces);
  t = trimmed(t);
  return t.size() <= 140 ? t : t.left(140) + QStringLiteral("…");
}

ChapterWriter::ChapterWriter(ChapterWriterDeps deps, QString projectRoot, QString projectId)
    : deps_(std::move(deps)), root_(std::move(projectRoot)), projectId_(std::move(projectId)) {
  // Reading goes through deps_.files without a test, so a default store is put in when the caller
  // gave none.
  if (!deps_.files) deps_.files = std::make_shared<AtomicFileStore>();
}

QString ChapterWriter::chaptersFolder() const { return root_ + u'/' + layout::chaptersFolder(); }
QString ChapterWriter::materialsFolder() const { return root_ + u'/' + layout::materialsFolder(); }
QString ChapterWriter::chapterPath(int n) const { return chaptersFolder() + u'/' + layout::chapterFileName(n); }

std::optional<QString> ChapterWriter::readText(const QString& path) const {
  return deps_.files->readTextWithBackupNow(path);
}

// Maps chapter numbers to paths in rising order, which nextChapterNumber relies on when it walks
// from the back.
QMap<int, QString> ChapterWriter::chapterFiles() const {
  QMap<int, QString> files;
  const QDir dir(chaptersFolder());
  if (!dir.exists()) return files;
  // The chapter numbers the tree and the shelf read, so the next chapter
  // is never one they already call by that number.
  for (const QFileInfo& fi : dir.entryInfoList(QDir::Files, QDir::Name)) {
    if (!isMarkdownFileName(fi.fileName())) continue;
    const std::optional<qint64> n = layout::chapterNumberOf(fi.fileName());
    // The largest int is left out as well, since nextChapterNumber adds one to a number found
    // here.
    if (!n || *n >= std::numeric_limits<int>::max()) continue;
    // "第3章.md" before "第 3 章.md": the name this writer itself gives.
    if (!files.contains(int(*n)) || fi.fileName() == layout::chapterFileName(*n))
      files.insert(int(*n), chaptersFolder() + u'/' + fi.fileName());
  }
  return files;
}

// The existing file of that number under whatever name it has, or else the path a new one would
// get.
QString ChapterWriter::chapterFile(int n) const { return chapterFiles().value(n, chapterPath(n)); }

// Headings and blank lines do not count as body, so a scaffold file holding just "# 第5章" is still
// to be written.
bool chapterHasBody(const QString& text) {
  for (const QString& line : text.split(u'\n')) {
    const QString t = trimmed(line);
    if (!t.isEmpty() && !t.startsWith(u'#')) return true;
  }
  return false;
}

int ChapterWriter::nextChapterNumber() const {
  // The chapter after the last one with text: the scaffold's empty chapters
  // after it (only their heading) are the next ones to fill, not gaps to
  // write past.
  const QMap<int, QString> files = chapterFiles();
  // Goes from the highest number down and stops at the first body. With text in chapters 1 and 2
  // and bare headings in 3 to 5 the answer is 3; with text in 1 and 4 it is 5, and the gap stays.
  for (auto it = files.cend(); it != files.cbegin();) {
    --it;
    const auto text = readText(it.value());
    if (text && chapterHasBody(*text)) return it.key() + 1;
  }
  return 1;
}

// Keeps a summary as long as its chapter file holds something, even just a heading. This is looser
// than chapterHasBody, and it reads one chapter file for each numbered summary.
QString ChapterWriter::liveChapterSummaries(const QString& text) const {
  return filterChapterSummaries(text, [this](int n) {
    const auto chapter = readText(chapterFile(n));
    return chapter && !trimmed(*chapter).isEmpty();
  });
}

// The order of appending is the order in the prompt: materials, canon, summaries, then recent
// chapters from old to new. Missing or blank sources are left out.
QList<ContextSection> ChapterWriter::gatherContextSources(int n) const {
  QList<ContextSection> out;
  auto fileSection = [&](const QString& id, const QString& file, const QString& description) {
    const auto text = readText(materialsFolder() + u'/' + file);
    if (text && !trimmed(*text).isEmpty()) out.append({id, file, description, std::nullopt, ContextPriority::mandatory, *text});
  };
  fileSection(QStringLiteral("canon-characters"), layout::charactersFileName(), QStringLiteral("主角与配角设定，保证跨章人物一致"));
  fileSection(QStringLiteral("canon-worldview"), layout::worldFileName(), QStringLiteral("修炼体系/宗门/地理设定，保证术语一致"));
  if (!projectId_.isEmpty() && deps_.canon) {
    QString canon;
    // A lookup that throws, as a damaged canon library does, costs the canon section but not the
    // chapter.
    try {
      canon = canonSectionText(deps_.canon(projectId_));
    } catch (...) {
      canon.clear();
    }
    if (!canon.isEmpty())
      out.append({QStringLiteral("canon-service"), QStringLiteral("Canon 设定库"), QStringLiteral("结构化人物/地点/世界设定"),
                  std::nullopt, ContextPriority::mandatory, canon});
  }
  const auto summaries = readText(materialsFolder() + u'/' + layout::chapterSummariesFileName());
  // Numbered n − 1, the summaries score the same as the latest chapter; the tie is settled by id,
  // which puts the chapter first.
  if (summaries && !trimmed(*summaries).isEmpty())
    out.append({QStringLiteral("chapter-summaries"), layout::chapterSummariesFileName(), QStringLiteral("前情提要，衔接剧情"), n - 1,
                ContextPriority::high, liveChapterSummaries(*summaries)});
  const QMap<int, QString> files = chapterFiles();
  // Up to five chapters before this one: 3 to 7 for n = 8, 1 and 2 for n = 3, none for n = 1.
  for (int k = std::max(n - 5, 1); k <= n - 1; ++k) {
    const auto text = readText(files.value(k, chapterPath(k)));
    if (!text || trimmed(*text).isEmpty()) continue;
    out.append({QStringLiteral("chapter-%1").arg(k), layout::chapterFileName(k),
                QStringLiteral("最近章节原文，保持文风与细节连贯"), k, ContextPriority::high, *text});
  }
  return out;
}

// Produces the chapter in memory and writes nothing to disk. The caller decides what to do with
// the text and the warnings.
QCoro::Task<GeneratedChapter> ChapterWriter::generate(std::optional<QString> instruction,
                                                      std::function<void(const QString& piece)> onText,
                                                      CancelToken cancel) {
  GeneratedChapter g;
  g.number = nextChapterNumber();
  std::shared_ptr<LlmClient> client = deps_.client ? deps_.client() : NoModelClient::shared();
  // A budget set in the dependencies wins over the one derived from the model's window.
  const int64_t budget = deps_.budget ? *deps_.budget : ContextBudget::forModel(client->config().modelId).tokens;
  const ContextAssembly context = assembleContext(gatherContextSources(g.number), g.number, budget);
  QString text;
  {
    PurposeScope purpose(*client, QStringLiteral("write_chapter"));
    TextStream stream = client->streamText(kChapterMaxTokens,
                                           buildChapterContinuationPrompt(g.number, context.text, instruction),
                                           kChapterTemperature);
    // Declared after the stream it refers to, so it is taken off before the stream is destroyed.
    CancelHookGuard stop(cancel, [&stream] { stream.cancel(); });
    ThinkingFilter visible;
    // The one place where text is added, so what onText receives is the same as what is kept, up
    // to the final trimming.
    const auto take = [&](const QString& shown) {
      if (shown.isEmpty()) return;
      text += shown;
      if (onText) onText(shown);
    };
    while (auto piece = co_await stream.next()) take(visible.feed(*piece));
    take(visible.finish());
  }
  // Trimmed before the title is looked for and before writeChapterFile tests the first character
  // for "#".
  g.text = trimmed(text);
  g.title = extractChapterTitle(g.text, g.number);
  g.cjkCount = countCjkChars(g.text);
  // A reply with nothing readable in it (empty, or lines that are not the
  // stream's format) is named as such, not counted as a short chapter.
  if (g.text.isEmpty() && !cancel.isCancelled())
    g.warnings << QStringLiteral("模型这次的回复里读不出正文（回复是空的，或者格式坏了，读不懂），这一章没写出来。再点一次「AI 续写下一章」；要是还不行，换个模型或去「设置 → AI 提供商」点一下「测试连接」。");
  else if (g.cjkCount < kMinimumChapterChars)
    g.warnings << QStringLiteral("本章仅 %1 中文字，低于最小要求 %2 字。").arg(g.cjkCount).arg(kMinimumChapterChars);
  co_return g;
}

// Lands the chapter first and the summary second. A failed landing throws, so no summary is added
// for a chapter that was not written.
QCoro::Task<WrittenChapter> ChapterWriter::writeChapterFile(GeneratedChapter chapter) {
  // A file of that chapter already there (the scaffold's heading) is filled,
  // its text kept as a version first by the landing.
  const QString path = chapterFile(chapter.number);
  // Text that begins with a heading is kept as it is; otherwise one is built from the number and
  // the title, so the file starts with a heading either way.
  const QString content = chapter.text.startsWith(u'#')
                              ? chapter.text
                              : QStringLiteral("# 第%1章 ").arg(chapter.number) + chapter.title + QStringLiteral("\n\n") +
                                    chapter.text;
  if (!deps_.land) throw std::runtime_error("没有可用的文档服务");
  // Turns a refused landing into a throw. It is a coroutine with reference parameters, so the
  // strings passed in must be variables that live until the await is over.
  const auto land = [this](const QString& file, const QString& text, const QString& reason) -> QCoro::Task<void> {
    ProgramText write;
    write.root = root_;
    write.relativePath = relativeToProject(root_, file).value_or(file);
    write.text = text;
    write.reason = reason;
    auto landing = deps_.land(std::move(write));
    const MutationResult<QString> landed = co_await std::move(landing);
    if (const auto* e = landed.errorOrNull()) throw std::runtime_error(e->message().toStdString());
  };
  // Each write is a statement of its own: temporaries inside a co_await
  // expression are destroyed twice by g++ 12.
  const QString chapterReason = QStringLiteral("AI 续写覆盖前");
  auto writingChapter = land(path, content, chapterReason);
  co_await std::move(writingChapter);

  const QString summaryPath = materialsFolder() + u'/' + layout::chapterSummariesFileName();
  const auto old = readText(summaryPath);
  // The "## 第N章" heading is what filterChapterSummaries looks for later when it drops summaries of
  // chapters that are gone.
  const QString entry = QStringLiteral("\n## 第%1章 ").arg(chapter.number) + chapter.title +
                        QStringLiteral("\n（约%1字）").arg(chapter.cjkCount) + summaryExcerpt(chapter.text) + u'\n';
  // The whole file is written again with the new entry at its end; a missing file starts with its
  // title.
  const QString summaryText = old.value_or(QStringLiteral("# 章节摘要\n")) + entry;
  const QString summaryReason = QStringLiteral("章节摘要追加前");
  auto writingSummary = land(summaryPath, summaryText, summaryReason);
  co_await std::move(writingSummary);
  // The chapter is moved out last, because the summary entry above still needs its title and text.
  co_return WrittenChapter{std::move(chapter), path};
}

QCoro::Task<std::optional<WrittenChapter>> ChapterWriter::writeChapter(QString instruction) {
  // Runs without a piece callback or a cancel token. A chapter below the minimum length is still
  // written, with its warning kept in the result.
  GeneratedChapter g = co_await generate(instruction);
  // A paid reply that holds text is written; only an empty one yields nothing.
  if (trimmed(g.text).isEmpty()) co_return std::nullopt;
  co_return co_await writeChapterFile(std::move(g));
}

// Runs one chapter and reports it as status events: "tool" with the path, then "final" with the
// text, or a single "error" if nothing was produced. Exceptions from the model or the landing pass
// to the caller without an event. The writer is held by reference and must outlive the task, and
// status must be callable.
QCoro::Task<QString> runChapterFallback(ChapterWriter& writer, QString requestText,
                                        std::function<void(const FallbackStatus&)> status) {
  const auto written = co_await writer.writeChapter(requestText);
  if (!written) {
    status({QStringLiteral("error"),
            QStringLiteral("自动写作没能写出这一章（没有产生任何内容）。可以再点一次，或换一个模型试试。"), {}});
    co_return QString();
  }
  status({QStringLiteral("tool"), QStringLiteral("确定性流程已写入 ") + written->path, QStringLiteral("file_write")});
  status({QStringLiteral("final"), trimmed(written->chapter.text), {}});
  co_return written->chapter.text;
}

}  // namespace pnd
