/*
 * Turns a world save into one Markdown or plain text document, proposes a file name for it and
 * writes it to disk. renderWorldSaveExport sorts a copy of the snapshot's messages, puts a header
 * in front and joins one block per message, each built by the renderer of the chosen format from
 * the small text helpers. Writing is a separate step that takes the finished text and reports an
 * error as a string.
 */
#include "world/world_export.h"

#include "core/text.h"
#include "projects/store/project_paths.h"

#include <QDateTime>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>

namespace pnd {

namespace {

// Shown in the time zone of this machine, so the same save can export with another time elsewhere.
QDateTime localTime(const MicroTime& t) { return QDateTime::fromMSecsSinceEpoch(t.millis()).toLocalTime(); }

// Trimmed again after sanitizing, in case that leaves blanks at the ends.
QString cleanName(const QString& text) { return trimmed(sanitizeFileName(trimmed(text))); }

QList<WorldMessage> orderedExportMessages(const QList<WorldMessage>& messages) {
  QList<WorldMessage> out = messages;
  // Stable, so messages with the same creation time keep the order they have in the snapshot.
  std::stable_sort(out.begin(), out.end(),
                   [](const WorldMessage& a, const WorldMessage& b) { return a.createdAt < b.createdAt; });
  return out;
}

QString renderMarkdownMessage(const WorldMessage& m) {
  // Player messages end here: only their text is exported, unquoted, while the narrator's text is
  // quoted and followed by its extras.
  if (m.role == kWorldRolePlayer) return QStringLiteral("## 玩家\n\n") + normalizeLineBreaks(m.content);
  QString out = QStringLiteral("## 旁白\n\n") + quoteMarkdownLines(m.content);
  const QString thinking = trimmed(m.thinking);
  if (!thinking.isEmpty()) out += QStringLiteral("\n\n") + markdownDetailsBlock(QStringLiteral("思考"), thinking);
  for (const WorldStatusBar& bar : m.statusBars)
    out += QStringLiteral("\n\n") + markdownDetailsBlock(QStringLiteral("状态栏 · ") + bar.title, bar.body);
  return out;
}

QString renderTextMessage(const WorldMessage& m) {
  if (m.role == kWorldRolePlayer) return QStringLiteral("【玩家】\n\n") + stripMarkdownMarks(m.content);
  QString out = QStringLiteral("【旁白】\n\n") + stripMarkdownMarks(m.content);
  const QString thinking = trimmed(m.thinking);
  if (!thinking.isEmpty()) out += QStringLiteral("\n\n【思考】\n\n") + stripMarkdownMarks(thinking);
  for (const WorldStatusBar& bar : m.statusBars) {
    out += QStringLiteral("\n\n【状态栏 · ") + bar.title + QStringLiteral("】");
    // A status bar without a body still shows its title; only the blank lines for the body are
    // left out.
    if (!bar.body.isEmpty()) out += QStringLiteral("\n\n") + stripMarkdownMarks(bar.body);
  }
  return out;
}

}  // namespace

QString normalizeLineBreaks(const QString& text) {
  QString out = text;
  // Pairs go first. With the single carriage return replaced first, "a\r\nb" would become two line
  // feeds and gain an empty line.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  return out;
}

QString quoteMarkdownLines(const QString& text) {
  QStringList lines = normalizeLineBreaks(text).split(u'\n');
  for (QString& line : lines) {
    // Lines already quoted stay as they are, so no second level appears. An empty line gets a bare
    // mark, which keeps the paragraphs in one quote: "a", "", "> b" becomes "> a", ">", "> b".
    if (line.startsWith(u'>')) continue;
    line = line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line;
  }
  return lines.join(u'\n');
}

QString stripMarkdownMarks(const QString& text) {
  static const QRegularExpression heading = ecmaRegex(QStringLiteral("^\\s*#{1,6}\\s*"));
  static const QRegularExpression quote = ecmaRegex(QStringLiteral("^\\s*>\\s?"));
  QStringList lines = normalizeLineBreaks(text).split(u'\n');
  for (QString& line : lines) {
    // The patterns are anchored to the start of the text, which is why it is split into lines
    // first. The heading mark goes before the quote mark: "## > **Hi**" becomes "> **Hi**", then
    // "**Hi**", then "Hi".
    line.remove(heading);
    line.remove(quote);
    line.remove(QStringLiteral("**"));
  }
  return lines.join(u'\n');
}

QString markdownDetailsBlock(const QString& summary, const QString& body) {
  // The blank lines around the body end the HTML block, so Markdown inside it is still rendered as
  // Markdown.
  return QStringLiteral("<details>\n<summary>") + summary + QStringLiteral("</summary>\n\n") +
         normalizeLineBreaks(body) + QStringLiteral("\n\n</details>");
}

QString worldSaveDisplayName(const WorldSave& save) {
  const QString name = trimmed(save.name);
  if (!name.isEmpty()) return name;
  return save.isAuto() ? QStringLiteral("自动存档") : QStringLiteral("手动存档");
}

QString worldSaveExportFileName(const WorldSave& save, bool markdown) {
  QString line = cleanName(save.snapshot.title);
  if (line.isEmpty()) line = QStringLiteral("世界线");
  // A blank name is caught before cleaning, so the creation stamp is used whatever
  // sanitizeFileName makes of an empty text. A name that cleans to nothing gets the stamp as well.
  QString part = trimmed(save.name).isEmpty() ? QString() : cleanName(save.name);
  if (part.isEmpty()) part = localTime(save.createdAt).toString(QStringLiteral("yyyyMMdd-HHmmss"));
  return line + u'-' + part + (markdown ? QStringLiteral(".md") : QStringLiteral(".txt"));
}

QString writeWorldSaveExportFile(const QString& path, const QString& text) {
  if (trimmed(path).isEmpty()) return QStringLiteral("没有选保存位置");
  QSaveFile file(path);
  // Unbuffered: a short write (a full disk, a size limit) shows in write()
  // itself. Through the buffer the short flush went unnoticed and commit
  // put a cut file in the old one's place.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
  const QByteArray bytes = text.toUtf8();
  // Covers both the -1 of a failed write and a short count. An empty text writes 0 of 0 bytes and
  // passes.
  if (file.write(bytes) != bytes.size()) {
    // Read before cancelWriting so that the reason of the write itself is reported.
    const QString error = file.errorString();
    file.cancelWriting();
    return error.isEmpty() ? QStringLiteral("写入不完整") : error;
  }
  // Until commit succeeds the text is only in a temporary file, and the file at the path is
  // untouched.
  if (!file.commit()) return file.errorString().isEmpty() ? QStringLiteral("文件没能替换") : file.errorString();
  return {};
}

QString renderWorldSaveExport(const WorldSave& save, bool markdown) {
  const QList<WorldMessage> messages = orderedExportMessages(save.snapshot.messages);
  QString title = trimmed(save.snapshot.title);
  if (title.isEmpty()) title = QStringLiteral("未命名世界线");
  QString card = trimmed(save.snapshot.cardName);
  if (card.isEmpty()) card = QStringLiteral("（未知世界卡）");
  const QString time = localTime(save.createdAt).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  const QString count = QString::number(messages.size());
  QString out;
  if (markdown) {
    out += QStringLiteral("# ") + title + QStringLiteral("\n\n");
    out += QStringLiteral("- 世界卡：") + card + u'\n';
    out += QStringLiteral("- 存档：") + worldSaveDisplayName(save) + u'\n';
    out += QStringLiteral("- 存档时间：") + time + u'\n';
    out += QStringLiteral("- 消息条数：") + count + u'\n';
  } else {
    out += QStringLiteral("世界线：") + title + u'\n';
    out += QStringLiteral("世界卡：") + card + u'\n';
    out += QStringLiteral("存档：") + worldSaveDisplayName(save) + u'\n';
    out += QStringLiteral("存档时间：") + time + u'\n';
    out += QStringLiteral("消息条数：") + count + u'\n';
  }
  out += u'\n';
  // The header is kept for an empty save and shows a count of 0.
  if (messages.isEmpty()) return out + QStringLiteral("（这条存档里没有对话）\n");
  QStringList blocks;
  for (const WorldMessage& m : messages) blocks.append(markdown ? renderMarkdownMessage(m) : renderTextMessage(m));
  // The blank line before the dashes matters: directly under a line of text they would turn that
  // line into a heading.
  const QString separator =
      markdown ? QStringLiteral("\n\n---\n\n") : QStringLiteral("\n\n") + QString(28, QChar(0x2500)) + QStringLiteral("\n\n");
  return out + blocks.join(separator) + u'\n';
}

}  // namespace pnd
