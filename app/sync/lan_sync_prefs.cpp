/*
 * Keeps the share's settings as one JSON object on disk and as public fields in memory. load()
 * must come first: it overwrites the fields with what the file holds, and save() later writes
 * whatever the fields hold when it is called. A missing or unreadable file is no error to the
 * caller; the defaults stand and a token is still made. With an empty path nothing touches the
 * disk, and the settings last as long as the object.
 */
#include "sync/lan_sync_prefs.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace pnd {

namespace {
const QString kPrefsLog = QStringLiteral("LanSyncPrefs");
}

// Sixteen bytes, each written as two digits, so a byte of 10 gives "0a" and the length stays 32.
QString generatePairingToken() {
  QByteArray bytes(16, '\0');
  QRandomGenerator* random = QRandomGenerator::system();
  for (char& b : bytes) b = char(random->bounded(256));
  return QString::fromLatin1(bytes.toHex());
}

QCoro::Task<void> LanSyncPrefs::load() {
  if (loaded_) co_return;
  loaded_ = true;
  if (!path_.isEmpty()) {
    QFile f(path_);
    if (f.exists()) {
      try {
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
        const QByteArray bytes = f.readAll();
        // An empty or blank file counts as no settings at all and leaves no log line.
        if (!bytes.trimmed().isEmpty()) {
          QString error;
          const auto doc = parseJson(bytes, &error);
          if (!doc) throw std::runtime_error(error.toStdString());
          if (doc->is_object()) {
            // Each key is taken in turn; a value of the wrong type stops the
            // reading there and keeps what was read before it.
            const auto wrong = [](const char* key) { throw std::runtime_error(std::string("字段 ") + key + " 的类型不对"); };
            if (const Json* v = jsonField(*doc, {"enabled"}); v && !v->is_null()) {
              if (!v->is_boolean()) wrong("enabled");
              enabled = v->get<bool>();
            }
            if (const Json* v = jsonField(*doc, {"token"}); v && !v->is_null()) {
              if (!v->is_string()) wrong("token");
              token = fromStd(v->get<std::string>());
            }
            if (const Json* v = jsonField(*doc, {"port"}); v && !v->is_null()) {
              if (!v->is_number()) wrong("port");
              // The range is tested on the double, before the cast, because converting a value
              // that int cannot hold is undefined. 8080.9 becomes 8080; 0.5 becomes 0, fails the
              // test and leaves the default port.
              const double p = std::trunc(v->get<double>());
              if (p >= 1 && p <= 65535) port = int(p);
            }
            if (const Json* v = jsonField(*doc, {"lastPackageAt"}); v && !v->is_null()) {
              if (!v->is_string()) wrong("lastPackageAt");
              lastPackageAt = MicroTime::parseIso(fromStd(v->get<std::string>()));
            }
          }
        }
      } catch (const std::exception& e) {
        logLine(kPrefsLog, QStringLiteral("读取失败，按默认值处理 — "), QString::fromUtf8(e.what()));
      }
    }
  }
  // Also reached when reading stopped before the token, so the save then replaces that file.
  if (token.isEmpty()) {
    token = generatePairingToken();
    co_await save();
  }
}

QCoro::Task<void> LanSyncPrefs::save() {
  if (path_.isEmpty()) co_return;
  Json doc = Json::object();
  doc["enabled"] = enabled;
  doc["token"] = toStd(token);
  doc["port"] = port;
  // The key is written even without a time; load() takes null as absent.
  doc["lastPackageAt"] = lastPackageAt ? Json(toStd(lastPackageAt->toIsoLocalWithoutZone())) : Json(nullptr);
  const QByteArray bytes = QByteArray::fromStdString(doc.dump());
  // A local copy, since the lambda runs on a pool thread: capturing the member would capture this
  // object, which may change or go meanwhile.
  const QString path = path_;
  // Through a temporary file and 0600 from its first byte: the token is a
  // key to everything the share hands out.
  QFuture<std::optional<DurableWriteFailure>> writing = QtConcurrent::run([path, bytes] {
    DurableWriteOptions options;
    options.backup = BackupStep::none;
    options.mode = 0600;
    return writeFileDurably(path, bytes, options);
  });
  const auto failure = co_await writing;
  if (failure) logLine(kPrefsLog, QStringLiteral("写入失败，这次改动只在本次会话生效 — "), failure->text());
}

}  // namespace pnd
