#pragma once

// The stamp of every synced path after the last run against one remote, in
// webdav_sync_state.json (mode 0600, written durably). A file written for
// another server or folder is ignored as a whole.

#include "core/micro_time.h"

#include <QMap>
#include <QString>
#include <optional>

namespace pnd {

struct SyncStamp {
  std::optional<MicroTime> local;   // stored in UTC
  std::optional<MicroTime> remote;  // the server's last-modified time
  // What the server said besides the time, so that a second change within
  // one second, or after the server's clock went back, is still seen.
  QString etag;
  std::optional<qint64> size;
  // The server's copy last put before the writer (a chapter waiting in the
  // editor): "<etag>|<size>|<sha-1 of the text>". While the server still
  // holds that copy it is not offered again.
  QString offered;
  bool empty() const { return !local && !remote && offered.isEmpty(); }
  bool operator==(const SyncStamp&) const = default;
};

using SyncStamps = QMap<QString, SyncStamp>;

class WebDavSyncStateStore {
 public:
  explicit WebDavSyncStateStore(QString path) : path_(std::move(path)) {}
  const QString& path() const { return path_; }

  SyncStamps load(const QString& remoteIdentity) const;
  void save(const QString& remoteIdentity, const SyncStamps& stamps) const;
  void clear() const;

 private:
  QString path_;
};

}  // namespace pnd
