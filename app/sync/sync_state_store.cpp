#include "sync/sync_state_store.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"

#include <QFile>

namespace pnd {

namespace {

const QString kTag = QStringLiteral("WebDavSyncStateStore: ");

}  // namespace

SyncStamps WebDavSyncStateStore::load(const QString& remoteIdentity) const {
  SyncStamps out;
  QFile f(path_);
  if (!f.exists()) return out;
  try {
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
    const QByteArray bytes = f.readAll();
    if (bytes.trimmed().isEmpty()) return out;
    QString error;
    const auto json = parseJson(bytes, &error);
    if (!json) throw std::runtime_error(error.toStdString());
    if (!json->is_object()) return out;
    const Json* remote = jsonField(*json, {"remote"});
    if (!remote || !remote->is_string() || fromStd(remote->get<std::string>()) != remoteIdentity) return out;
    const Json* files = jsonField(*json, {"files"});
    if (!files || !files->is_object()) return out;
    for (auto it = files->begin(); it != files->end(); ++it) {
      if (!it.value().is_object()) continue;
      SyncStamp s;
      const auto readTime = [&](const char* key) -> std::optional<MicroTime> {
        const Json* v = jsonField(it.value(), {key});
        if (!v) return std::nullopt;
        if (!v->is_string()) throw std::runtime_error(std::string(key) + " is not text");
        // Old zone-less stamps read as local time.
        return MicroTime::parseIso(fromStd(v->get<std::string>()));
      };
      s.local = readTime("local");
      s.remote = readTime("remote");
      s.etag = jsonString(it.value(), {"etag"});
      s.size = jsonOptInt(it.value(), {"size"});
      s.offered = jsonString(it.value(), {"offered"});
      if (!s.empty()) out.insert(fromStd(it.key()), s);
    }
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("读取失败，按「第一次同步」处理"), QString::fromUtf8(e.what()));
  }
  return out;
}

void WebDavSyncStateStore::save(const QString& remoteIdentity, const SyncStamps& stamps) const {
  Json files = Json::object();
  for (auto it = stamps.begin(); it != stamps.end(); ++it) {
    if (it->empty()) continue;
    Json m = Json::object();
    if (it->local) m["local"] = toStd(it->local->toIsoUtc());
    if (it->remote) m["remote"] = toStd(it->remote->toIsoUtc());
    if (!it->etag.isEmpty()) m["etag"] = toStd(it->etag);
    if (it->size) m["size"] = *it->size;
    if (!it->offered.isEmpty()) m["offered"] = toStd(it->offered);
    files[toStd(it.key())] = m;
  }
  Json root = Json::object();
  root["version"] = 1;
  root["remote"] = toStd(remoteIdentity);
  root["savedAt"] = toStd(MicroTime::now().toIsoLocal());
  root["files"] = files;
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  options.mode = 0600;
  if (auto failure = writeFileDurably(path_, dumpJson(root), options))
    logLine(kTag, QStringLiteral("写入失败，这次记录只在本次会话生效"), failure->text());
}

void WebDavSyncStateStore::clear() const {
  QFile f(path_);
  if (f.exists() && !f.remove()) logLine(kTag, QStringLiteral("清除失败"), f.errorString());
}

}  // namespace pnd
