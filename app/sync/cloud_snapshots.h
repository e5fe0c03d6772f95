#pragma once

// Cloud snapshots: before a run overwrites anything on the server, the whole
// remote root is copied on the server itself, into "<root>-备份/<root>.bak-
// yyyyMMdd[-n]" (dates in UTC+8), by COPY; when the server says it has no
// COPY (405, 501), by MOVE with the live root rebuilt from the snapshot at
// once, else through this machine with a size check. Any other failure of
// the COPY stops the run. The newest 10 are kept. The cleaner lists,
// measures and deletes them for the cloud-backups dialog and refuses every
// folder that is not one of them.

#include "core/micro_time.h"
#include "sync/sync_enums.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

class WebDavClient;

QString makeSnapshotContainerName(const QString& rootName);
QRegularExpression buildSnapshotNamePattern();
// yyyyMMdd × 10000 + HHmm for a snapshot name, else the time in ms, else 0.
qint64 computeSnapshotOrderKey(const QString& name, std::optional<MicroTime> lastModified);
// The counter of a snapshot name (1 when it has none).
int snapshotCounter(const QString& name);
bool snapshotHasMinutes(const QString& name);
std::optional<QDateTime> parseSnapshotTime(const QString& name);
// A date-time in UTC+8, whatever the machine's zone.
QDateTime beijingTime(const MicroTime& t);

struct CloudSnapshotResult {
  bool made = false;
  QString name;
  QString container;
  RemoteSnapshotMethod method = RemoteSnapshotMethod::none;
  QString reason;
  // Not made because the server failed (not because it has no COPY): the
  // run changes nothing.
  bool stop = false;
  QString fullPath() const { return container.isEmpty() ? name : container + u'/' + name; }
};

class CloudSnapshotMaker {
 public:
  CloudSnapshotMaker(WebDavClient& client, QString root);
  QCoro::Task<CloudSnapshotResult> make();
  int keep = 10;

 private:
  // Copies every file of `from` into `target`, a folder this run makes;
  // the failure's text, or none.
  QCoro::Task<std::optional<QString>> clientCopy(QString from, QString target);
  QCoro::Task<void> prune(QList<QPair<QString, qint64>> existing, QString newName, QString place);

  WebDavClient& client_;
  QString root_;
};

struct CloudSnapshotInfo {
  QString name;
  QString path;
  std::optional<MicroTime> lastModified;
  std::optional<qint64> size;
  std::optional<QDateTime> time;
};

struct CloudSnapshotListing {
  QList<CloudSnapshotInfo> snapshots;
  QString error;
  QStringList notes;
};

struct CloudSnapshotDeleteReport {
  int deleted = 0;
  QList<QPair<QString, QString>> partial;
  QList<QPair<QString, QString>> failed;
  QStringList refused;
};

class CloudSnapshotCleaner {
 public:
  CloudSnapshotCleaner(std::unique_ptr<WebDavClient> client, QString root);
  ~CloudSnapshotCleaner();
  QCoro::Task<CloudSnapshotListing> list();
  QCoro::Task<CloudSnapshotListing> measure(QList<CloudSnapshotInfo> snapshots);
  QCoro::Task<CloudSnapshotDeleteReport> remove(QList<CloudSnapshotInfo> snapshots);
  bool isAppSnapshotPath(const QString& path) const;
  void close();

 private:
  QCoro::Task<std::optional<QString>> listIn(QString place, QList<CloudSnapshotInfo>& out);

  std::unique_ptr<WebDavClient> client_;
  QString root_, parent_, name_, container_;
};

}  // namespace pnd
