#pragma once

// One incremental sync run between the catalogue's files and one remote
// root: a three-way compare of the local file, the remote file and the
// stamp of the last run. Conflicts leave both sides alone, deletions never
// travel, and before anything on the server is overwritten a cloud snapshot
// of the remote root is made.

#include "core/settings_records.h"
#include "sync/sync_catalog.h"
#include "sync/sync_enums.h"
#include "sync/sync_state_store.h"
#include "sync/webdav_client.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace pnd {

class MutationProtocol;

// "Pendraleth" when the remote path holds nothing.
QString resolveRemoteRoot(const WebDavSettings& s);
bool isWebDavConfigured(const WebDavSettings& s);

struct SyncFailure {
  QString path;
  QString reason;
};

struct SyncRunResult {
  SyncDirection direction = SyncDirection::both;
  int uploaded = 0, downloaded = 0, unchanged = 0, skipped = 0;
  int localNewer = 0, remoteNewer = 0, remoteFileCount = 0;
  QStringList conflicts;
  QList<SyncFailure> failures;
  SyncStamps stamps;
  bool firstSync = false;
  QString snapshotName;
  bool snapshotByMove = false, snapshotByClientCopy = false;
  QString snapshotFailure;
  QString fatalError;
};

// What the apply function did with a downloaded file.
enum class ApplyOutcome { written, proposed, nothing };

class WebDavSyncEngine {
 public:
  using Apply = std::function<QCoro::Task<ApplyOutcome>(QString path, QString text)>;
  // The stable id of the registered novel in `folder`, registering it when
  // needed; none when it cannot be.
  using NovelIdentity = std::function<QCoro::Task<std::optional<QString>>(QString folder)>;

  WebDavSyncEngine(WebDavSettings settings, const MutationProtocol* protocol = nullptr,
                   const WebDavSyncStateStore* store = nullptr);
  ~WebDavSyncEngine();

  void setNovelIdentity(NovelIdentity f) { identity_ = std::move(f); }
  WebDavClient* client() const { return client_.get(); }

  QCoro::Task<SyncRunResult> run(SyncDirection direction, SyncFileMap files, Apply apply);
  QCoro::Task<bool> testConnection();
  QCoro::Task<bool> ensureRemoteRoot();
  QString failureSummary() const;
  // Proposes a downloaded chapter to the writer; throws when refused.
  QCoro::Task<void> proposeIncoming(QString text, QString novelFolder, QString inner);
  QString remoteIdentity() const;
  QString remoteRoot() const { return resolveRemoteRoot(settings_); }
  void close();

 private:
  QCoro::Task<SyncRunResult> runSteps(SyncDirection direction, const SyncFileMap& files, Apply apply);
  QCoro::Task<std::optional<QMap<QString, WebDavEntry>>> listRemote(QList<QString>* order);
  void addFailure(const QString& path);
  QString remoteAddress(const QString& path) const;

  WebDavSettings settings_;
  std::unique_ptr<WebDavClient> client_;
  const MutationProtocol* protocol_;
  const WebDavSyncStateStore* store_;
  NovelIdentity identity_;
  QList<SyncFailure> failures_;
};

}  // namespace pnd
