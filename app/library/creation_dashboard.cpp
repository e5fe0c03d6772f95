/*
 * Turns the state of a novel's folder into what the dashboard shows: a state line for an asset
 * card, and a short list of writing instructions from the model. For the instructions, the
 * materials and the progress are read off the calling thread, put into one prompt, and the
 * streamed answer is filtered and then parsed into lines. The chapter folder's prefix splits the
 * files between the two readers, so a chapter adds only its name and word count to the prompt.
 */
#include "library/creation_dashboard.h"

#include "ai/ai_exception.h"
#include "ai/llm_client.h"
#include "core/text.h"
#include "core/text_measures.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/novel_folder_scan.h"
#include "projects/store/novel_layout.h"
#include "writing/pipeline/thinking_filter.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace pnd {
namespace {

constexpr int kInstructionCount = 5;
constexpr int kMaterialsLimit = 12000;
constexpr int kListedChapters = 20;
// A chapter counts as written only above this number: 1000 words is still unfinished, 1001 is
// finished.
constexpr int kWrittenWords = 1000;
constexpr int64_t kInstructionMaxTokens = 1024;
// The closing slash keeps a folder whose name merely begins the same way from matching as the
// chapter folder.
const QString kChapterFolder = layout::chaptersFolder() + u'/';

}  // namespace

AssetCardStatus assetCardStatus(const CreationAssetsSnapshot& snapshot, ProjectAssetType type) {
  // A type with no entry in the snapshot is treated like a file that does not exist.
  const auto it = snapshot.fileStates.find(static_cast<int>(type));
  const std::optional<AssetFileState> state =
      it == snapshot.fileStates.end() ? std::nullopt : std::optional<AssetFileState>(it.value());
  const bool exists = state && state->exists;
  const int words = state ? state->wordCount : 0;
  AssetCardStatus out;
  out.hasContent = exists && words > 0;
  // The chapter card has its own wording, and a snapshot without a last chapter decides the text
  // before the file's state is looked at.
  if (type == ProjectAssetType::firstChapter) {
    if (!snapshot.lastChapter) out.text = QStringLiteral("还没有章节，去「") + layout::chaptersFolder() + QStringLiteral("」新建一个");
    else if (exists && words > 0) out.text = QStringLiteral("最近未完成：%1 字").arg(words);
    else out.text = QStringLiteral("还没写，点开就能写");
    return out;
  }
  if (!exists) out.text = QStringLiteral("还没这个文件，点开会自动建");
  else if (words < 1) out.text = QStringLiteral("还是空的，点开就能写");
  else out.text = QStringLiteral("已有内容 · %1 字").arg(words);
  return out;
}

const QStringList& exampleInstructions() {
  static const QStringList list{QStringLiteral("帮我写完整详细的世界观"), QStringLiteral("帮我写初始人物设定"),
                                QStringLiteral("帮我创建一个……的角色"), QStringLiteral("基于……这些设定，帮我写故事大纲"),
                                QStringLiteral("帮我写前5章的章节细纲")};
  return list;
}

QString buildInstructionPrompt(const QString& materials, const QString& progress, const QString& title) {
  QString name = trimmed(title);
  if (name.isEmpty()) name = QStringLiteral("这本书");
  // The prompt asks for the same number at which parseInstructionLines stops, so changing the
  // constant changes both.
  const QString count = QString::number(kInstructionCount);
  QStringList l;
  l << QStringLiteral("我在用 Pendraleth 写小说《") + name + QStringLiteral("》。") << QString()
    << QStringLiteral("下面是我现有的小说资料（只有设定，没有正文）：") << QStringLiteral("---") << materials
    << QStringLiteral("---");
  // With blank progress the heading goes too, so the prompt has no empty statistics section.
  if (const QString p = trimmed(progress); !p.isEmpty())
    l << QString() << QStringLiteral("我的写作进度（按章节文件统计，**只有章节名与字数，没有正文**）：") << p;
  l << QString() << QString()
    << QStringLiteral("请按\"现阶段最该做的创作\"给出 **") + count + QStringLiteral(" 条创作指令**，每条都是")
    << QStringLiteral("**我可以直接复制发给 AI 的一句话指令**（第一人称，对我说话，例如")
    << QStringLiteral("\"帮我写完整详细的世界观\"）。") << QString() << QStringLiteral("要求：")
    << QStringLiteral("1. 只输出 ") + count + QStringLiteral(" 条，每条一行，以 \"- \" 开头，不要编号、不要解释；")
    << QStringLiteral("2. 指令要具体到\"补哪一块、补到什么程度\"，并尽量引用我资料里的名词；")
    << QStringLiteral("3. 优先补**目前最空、最卡住创作**的部分；")
    << QStringLiteral("4. **结合上面的写作进度**：我已经写到哪一章、哪一章还薄，优先给\"接着往下写\"用得上的指令；")
    << QStringLiteral("5. 全部用中文。");
  return l.join(u'\n');
}

QStringList parseInstructionLines(const QString& answer) {
  static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
  // White space is required after the mark, so a line opening with "**" is not taken for a bullet
  // and reaches the bold step whole.
  static const QRegularExpression bullet = ecmaRegex(QStringLiteral("^[-*•]\\s+"));
  static const QRegularExpression number = ecmaRegex(QStringLiteral("^\\d+[.、)]\\s*"));
  QStringList kept;
  for (const QString& raw : answer.split(lineBreak)) {
    QString line = trimmed(raw);
    if (line.isEmpty()) continue;
    // The order matters: "- 1. **帮我写大纲**" loses the bullet, then the number, then the bold marks,
    // and 帮我写大纲 is left. Each pattern matches only at the start of the line, so the number is
    // found only once the bullet is gone.
    line.remove(bullet);
    line.remove(number);
    if (line.startsWith(QStringLiteral("**"))) line.remove(0, 2);
    if (line.endsWith(QStringLiteral("**"))) line.chop(2);
    line = trimmed(line);
    if (line.isEmpty()) continue;
    // A line ending in a colon is a heading only while nothing has been kept; after the first
    // instruction such a line is kept like the others.
    if (kept.isEmpty() && (line.endsWith(u':') || line.endsWith(u'：'))) continue;
    kept << line;
    if (kept.size() == kInstructionCount) break;
  }
  // Falls back to the whole answer when each line was dropped but there is text: a lone "创作指令：" is
  // skipped as a heading and then returned as the single instruction.
  const QString whole = trimmed(answer);
  if (!kept.isEmpty() || whole.isEmpty()) return kept;
  return {whole};
}

QString instructionMaterialsText(const QString& projectRoot) {
  QString text;
  for (const QString& relative : markdownFilesOf(scanNovelFolder(projectRoot))) {
    if (relative.startsWith(kChapterFolder)) continue;
    // Tested before a file is added, so a text of 11,990 characters still takes the next file
    // whole; the cut after the loop brings it back to the limit.
    if (text.size() >= kMaterialsLimit) break;
    const auto content = readUtf8File(projectRoot + u'/' + relative);
    if (!content) continue;
    const QString body = trimmed(*content);
    if (body.isEmpty()) continue;
    text += QStringLiteral("===== ") + relative + QStringLiteral(" =====\n") + body + QStringLiteral("\n\n");
  }
  text = trimmed(text);
  // The limit counts UTF-16 units and covers the materials alone; the notice comes on top of it.
  if (text.size() > kMaterialsLimit) text = cutUtf16(text, kMaterialsLimit) + QStringLiteral("\n\n（资料太长，已截断）");
  return text;
}

QString instructionProgressText(const QString& projectRoot) {
  struct Chapter {
    QString name;
    int words = 0;
  };
  QList<Chapter> chapters;
  for (const QString& relative : markdownFilesOf(scanNovelFolder(projectRoot))) {
    if (!relative.startsWith(kChapterFolder)) continue;
    const auto content = readUtf8File(projectRoot + u'/' + relative);
    if (!content) continue;
    chapters.append({withoutMarkdownEnding(QFileInfo(relative).fileName()), countWords(*content)});
  }
  if (chapters.isEmpty()) return QString();
  // Only file names are compared, since the folder part is gone; the stable sort keeps equal names
  // in the order of the scan.
  std::stable_sort(chapters.begin(), chapters.end(),
                   [](const Chapter& a, const Chapter& b) { return compareNatural(a.name, b.name) < 0; });
  qint64 total = 0;
  for (const Chapter& c : chapters) total += c.words;
  // The chapter being written is the first short one, not the latest: with 2400, 800 and 0 words
  // it is the second. When no chapter is short, the last one is named and marked as finished. The
  // list cannot be empty here, which last() relies on.
  const auto writing = std::find_if(chapters.begin(), chapters.end(), [](const Chapter& c) { return c.words <= kWrittenWords; });
  const Chapter& current = writing != chapters.end() ? *writing : chapters.last();
  QStringList l;
  l << QStringLiteral("· 全书 %1 章，合计 %2 字").arg(chapters.size()).arg(total);
  l << QStringLiteral("· 正在写：") + current.name + QStringLiteral("（%1 字").arg(current.words) +
           (current.words > kWrittenWords ? QStringLiteral("，已写完") : QStringLiteral("，还没写完")) + QStringLiteral("）");
  // With 25 chapters the last 20 are listed, indexes 5 to 24, and the heading says that these are
  // the latest ones.
  const qsizetype listed = std::min<qsizetype>(chapters.size(), kListedChapters);
  l << (listed < chapters.size() ? QStringLiteral("· 最近 %1 章的字数（从早到晚）：").arg(listed)
                                 : QStringLiteral("· 每章字数（从早到晚）："));
  for (qsizetype i = chapters.size() - listed; i < chapters.size(); ++i)
    l << QStringLiteral("  ") + chapters[i].name + QStringLiteral("：%1 字").arg(chapters[i].words);
  return trimmed(l.join(u'\n'));
}

WritingInstructionService::WritingInstructionService(std::function<std::shared_ptr<LlmClient>()> activeClient)
    : activeClient_(std::move(activeClient)) {}

QCoro::Task<QStringList> WritingInstructionService::generate(QString projectRoot, QString title) const {
  // Holding the shared pointer here keeps the client alive through the waits below, even if
  // another model becomes active meanwhile.
  std::shared_ptr<LlmClient> client = activeClient_ ? activeClient_() : nullptr;
  // No registry at all is the set-up failure the panel words itself; no
  // model chosen is the model access's own failure, whose sentence says
  // where to pick one, as every other AI action shows it.
  if (!client) throw NoInstructionModelError();
  if (!client->isConfigured()) throw AIException(AIExceptionType::noApiKey, NoModelClient::noModelMessage(), false);
  // The root is captured by value, so the worker has its own copy while it scans and reads the
  // files.
  auto reading = QtConcurrent::run([projectRoot] {
    return std::make_pair(instructionMaterialsText(projectRoot), instructionProgressText(projectRoot));
  });
  const auto [materials, progress] = co_await std::move(reading);
  const QList<ChatMessage> messages{
      ChatMessage::system(QStringLiteral("你是一位资深网文责编，擅长把\"现在该写什么\"拆成能直接执行的创作指令。")),
      ChatMessage::user(buildInstructionPrompt(materials, progress, title))};
  QString answer;
  TextStream stream = client->streamText(kInstructionMaxTokens, messages);
  // Declared outside the block so that the read begun under the purpose can be awaited after the
  // purpose has been released.
  std::optional<QCoro::Task<std::optional<QString>>> first;
  {
    // The request reads its purpose once, when the first listen starts it;
    // the client is shared, so the purpose is held only that long, and a
    // chat started while this answer streams keeps its own.
    PurposeScope purpose(*client, QStringLiteral("ai_instruction"));
    first.emplace(stream.next());
  }
  ThinkingFilter visible;
  for (auto piece = co_await std::move(*first); piece; piece = co_await stream.next()) answer += visible.feed(*piece);
  // Text the filter returns only at the end of the stream still belongs to the answer, so it is
  // added before parsing.
  answer += visible.finish();
  const QStringList instructions = parseInstructionLines(answer);
  // Because of the parser's fallback, this happens only when the filtered answer is blank.
  if (instructions.isEmpty()) throw InstructionStateError(QStringLiteral("模型没有给出可用的指令，请再试一次。"));
  co_return instructions;
}

}  // namespace pnd
