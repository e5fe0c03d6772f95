/*
 * Ties each JSON store of the app to an archive entry name, a path on disk and a display label,
 * and decides whether given bytes have the shape such a store needs. The table and the check meet
 * only through the file name at the end of the entry, so a store renamed in one must be renamed in
 * the other. The last two functions build text for messages.
 */
#include "transfer/local_data.h"

#include "core/json.h"
#include "core/paths.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace pnd {

QString LocalDataFolders::conversationsFile() const {
  return joinPath(supportFolder, QStringLiteral("ai_conversations.json"));
}

QString LocalDataFolders::memosFile() const { return joinPath(supportFolder, QStringLiteral("memos.json")); }

QList<AppDataFile> LocalDataFolders::appDataFiles() const {
  // One `name` serves both sides: "memos.json" becomes the entry "appdata/memos.json" and the file
  // of that name in `folder`.
  const auto in = [](const QString& folder, const char* name, const char* label) {
    return AppDataFile{QStringLiteral("appdata/") + QLatin1String(name), joinPath(folder, QLatin1String(name)),
                       QString::fromUtf8(label)};
  };
  QList<AppDataFile> all{in(supportFolder, "ai_conversations.json", "会话记录"),
                         in(supportFolder, "memos.json", "备忘录"),
                         in(supportFolder, "world_chat.json", "世界线"),
                         in(dataFolder, "world_prefs.json", "世界模拟偏好与存档"),
                         in(supportFolder, "idea_history.json", "灵感记录"),
                         in(supportFolder, "quick_tools_blurb_history.json", "简介记录")};
  // A folder not known here has nothing to back up or restore into.
  all.removeIf([](const AppDataFile& f) { return QFileInfo(f.path).isRelative(); });
  return all;
}

namespace {

// Whether `key` is missing, null, or of the kind the store reads.
bool memberIs(const Json& doc, const char* key, bool (Json::*kind)() const noexcept) {
  // With "groups" as the key and is_array as the kind, {} and {"groups":null} pass, while
  // {"groups":{}} fails.
  const auto it = doc.find(key);
  return it == doc.end() || it->is_null() || ((*it).*kind)();
}

}  // namespace

// Returns the reason for refusal, or nullopt when the bytes are acceptable.
std::optional<QString> appDataRefusal(const QString& entry, const QByteArray& bytes) {
  // The decoded text is dropped; decoding runs only to set the error flag read next.
  QStringDecoder utf8(QStringDecoder::Utf8);
  (void)QString(utf8.decode(bytes));
  if (utf8.hasError()) return QStringLiteral("不是 UTF-8 文本");
  QString why;
  const std::optional<Json> doc = parseJson(bytes, &why);
  if (!doc) return QStringLiteral("不是能读的 JSON");
  if (!doc->is_object()) return QStringLiteral("内容的格式不对");
  const QString name = entry.section(u'/', -1);
  // Names without a branch below, such as world_prefs.json, need only be a JSON object.
  bool ok = true;
  if (name == QStringLiteral("ai_conversations.json")) ok = memberIs(*doc, "conversations", &Json::is_array);
  else if (name == QStringLiteral("memos.json"))
    ok = memberIs(*doc, "groups", &Json::is_array) && memberIs(*doc, "cards", &Json::is_array);
  else if (name == QStringLiteral("world_chat.json")) ok = true;
  else if (name == QStringLiteral("idea_history.json") || name == QStringLiteral("quick_tools_blurb_history.json"))
    ok = memberIs(*doc, "entries", &Json::is_array);
  if (!ok) return QStringLiteral("内容的格式不对");
  return std::nullopt;
}

QString summarizeNames(const QStringList& names) {
  QStringList shown;
  for (const QString& n : names.mid(0, 5)) shown << quoteOutside(n);
  QString text = shown.join(QStringLiteral("、"));
  // Seven names give five and the suffix; exactly five give no suffix.
  if (names.size() > 5) text += QStringLiteral(" 等");
  return text;
}

QString describeLocalDataFailure(const std::exception* error) {
  // A null `error` also casts to null and so gets the general text.
  if (const auto* own = dynamic_cast<const LocalDataFailure*>(error)) return own->message();
  return QStringLiteral("读写文件时出错了。请确认位置可用、存储空间够用，再试一次。");
}

}  // namespace pnd
