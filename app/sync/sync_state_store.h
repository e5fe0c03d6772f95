#pragma once

// The stamp of every synced path after the last run against one remote, in
// webdav_sync_state.json (mode 0600, written durably). A file written for
// another server or folder is ignored as a whole. While a run goes, the
// stamp of each file that lands is appended to a journal beside it
// ("<state>.landed"), so a run cut off by a kill resumes where it stopped;
// the run's end folds the journal into the file.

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
  // The sha-1 of the text this machine last put on the server. A server
  // still holding it has not changed, whatever the listing lacks (a run cut
  // off before its last listing stamped nothing but this).
  QString sent;
  // A conflict: the sha-1 of the server's text the writer was shown, and
  // whether the writer chose this machine's text over it. While the server
  // still holds that text, the writer's own goes up.
  QString seen;
  bool keepMine = false;
  bool empty() const { return !local && !remote && offered.isEmpty() && sent.isEmpty() && seen.isEmpty(); }
  bool operator==(const SyncStamp&) const = default;
};

using SyncStamps = QMap<QString, SyncStamp>;

class WebDavSyncStateStore {
 public:
  explicit WebDavSyncStateStore(QString path) : path_(std::move(path)) {}
  const QString& path() const { return path_; }

  SyncStamps load(const QString& remoteIdentity) const;
  void save(const QString& remoteIdentity, const SyncStamps& stamps) const;
  // One file's stamp as it lands (an empty stamp: the path is forgotten).
  void land(const QString& remoteIdentity, const QString& path, const SyncStamp& stamp) const;
  QString journalPath() const { return path_ + QStringLiteral(".landed"); }
  // Novel folders a run began to bring and whose registration is still to
  // come: kept until the novel is on the shelf, so a cut-off arrival is
  // finished as an arrival.
  QStringList arrivingNovels() const;
  void setArrivingNovels(const QStringList& folders) const;
  QString arrivingPath() const;
  void clear() const;

  // Reads each of the three records (the state file, its journal, the
  // arriving novels) as input from outside before a run acts on them: every
  // synced path a stamp names is a plain remote path of one of the groups,
  // under no name the program keeps for itself; every arriving folder lies
  // directly under `worksRoot` under an acceptable name, reached without a
  // link; none is a link itself or unreadable (a journal's last line cut
  // short by a kill excepted). A record that fails is refused whole: moved
  // aside as "<file>.refused-<time>" (kept, never used again) so the run
  // starts from what is sound. One line per refused record, for the writer.
  // `blocked`: a refused record could not be moved aside, so no run may go.
  QStringList refuseUnsoundRecords(const QString& worksRoot, bool* blocked = nullptr) const;

 private:
  SyncStamps loadFile(const QString& remoteIdentity) const;
  QString path_;
};

}  // namespace pnd
