/*
 * Converts the record that ties a folder to a library entry to and from JSON, and applies the
 * install limits to a downloaded file map. Reading goes from the file's bytes through parseJson to
 * PlazaSyncRecord::fromJson, and a failure at each step ends in none. checkLibraryFiles works on
 * the map in memory alone and stops at the first broken rule, so a caller has to run it before
 * writing.
 */
#include "skills/plaza_sync.h"

#include "skills/skill_paths.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

#include <QFile>
#include <QTimeZone>

namespace pnd {

Json PlazaSyncRecord::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["version"] = version;
  j["slug"] = toStd(slug);
  if (syncedAt) j["syncedAt"] = toStd(syncedAt->toUTC().toString(Qt::ISODateWithMs));
  return j;
}

std::optional<PlazaSyncRecord> PlazaSyncRecord::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  PlazaSyncRecord r;
  r.id = jsonString(json, {"id"});
  // The version may be a number or text: 3, 3.7 and " 3 " all give 3. Text that is not a whole
  // number leaves 0, which the last check refuses.
  if (const auto it = json.find("version"); it != json.end()) {
    if (it->is_number()) {
      r.version = it->is_number_integer() ? it->get<qint64>() : qint64(it->get<double>());
    } else if (it->is_string()) {
      bool ok = false;
      const qint64 v = trimmed(fromStd(it->get<std::string>())).toLongLong(&ok);
      if (ok) r.version = v;
    }
  }
  r.slug = jsonString(json, {"slug"});
  const QDateTime at = QDateTime::fromString(jsonString(json, {"syncedAt"}), Qt::ISODateWithMs);
  // An unreadable time does not cost the record; syncedAt just stays empty.
  if (at.isValid()) r.syncedAt = at;
  if (r.id.isEmpty() || r.version <= 0) return std::nullopt;
  return r;
}

std::optional<PlazaSyncRecord> readPlazaSyncIn(const QString& folder) {
  QFile file(joinPath(folder, QString::fromUtf16(kPlazaSyncFileName)));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Reads at most 64 KiB, however large the file is.
  const auto json = parseJson(file.read(64 * 1024));
  if (!json) return std::nullopt;
  return PlazaSyncRecord::fromJson(*json);
}

std::optional<QString> checkLibraryFiles(const QList<QPair<QString, QString>>& files) {
  auto refuse = [](const QString& rule) -> std::optional<QString> {
    logLine(QStringLiteral("[plaza] "), QStringLiteral("下载的 skill 没有安装"), rule);
    return rule;
  };
  if (files.size() > kPlazaMaxFiles) return refuse(QStringLiteral("文件超过 50 个"));
  qint64 total = 0;
  for (const auto& [path, text] : files) {
    for (const QChar c : path)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) return refuse(QStringLiteral("路径里有控制字符"));
    // The rules below read the path exactly as the install will write it: a
    // path that the install's trimming would change (" manifest.json") is
    // refused, never checked in one spelling and written in another.
    const auto written = validateSkillRelativePath(path);
    if (!written) return refuse(QStringLiteral("不是合法的 skill 内相对路径：") + path);
    if (*written != QString(path).replace(u'\\', u'/')) return refuse(QStringLiteral("路径前后有空白：") + path);
    const QStringList segments = written->split(u'/');
    for (const QString& s : segments)
      if (s.startsWith(u'.')) return refuse(QStringLiteral("路径里有以 . 开头的部分：") + path);
    // Compares the whole path, so "docs/manifest.json" passes.
    if (*written == u"manifest.json" || *written == u"install-metadata.json")
      return refuse(QStringLiteral("不收顶层的 ") + *written);
    // Size is counted in UTF-8 bytes, not characters: 68,267 Chinese characters of three bytes
    // each make 204,801 and are refused.
    const qint64 bytes = text.toUtf8().size();
    if (bytes > kPlazaMaxFileBytes) return refuse(QStringLiteral("单个文件超过 204800 字节：") + path);
    total += bytes;
  }
  if (total > kPlazaMaxTotalBytes) return refuse(QStringLiteral("文件合计超过 2 MB"));
  return std::nullopt;
}

}  // namespace pnd
