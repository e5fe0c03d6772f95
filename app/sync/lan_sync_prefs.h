#pragma once
// The LAN share's switch, pairing token, port and the time of its last
// package: "lan_sync.json" in the data folder, one compact line, readable
// only by the writer (the token lets a phone pull everything).
#include "core/micro_time.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace pnd {

inline constexpr int kLanDefaultPort = 53127;

// 32 lower-case hexadecimal digits from the system's secure random source.
QString generatePairingToken();

class LanSyncPrefs {
 public:
  explicit LanSyncPrefs(QString path = {}) : path_(std::move(path)) {}

  // Reads the file once per instance; a missing token is made and saved.
  QCoro::Task<void> load();
  // Writes the four keys; a failure is logged and the values stay in memory.
  QCoro::Task<void> save();

  bool loaded() const { return loaded_; }
  const QString& path() const { return path_; }

  bool enabled = false;
  QString token;
  int port = kLanDefaultPort;
  std::optional<MicroTime> lastPackageAt;

 private:
  QString path_;
  bool loaded_ = false;
};

}  // namespace pnd
