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
  // Chapters offered earlier that still wait for the writer.
  int waiting = 0;
  // List-of-records files both sides changed, merged by record and sent.
  int merged = 0;
  QStringList conflicts;
  // The server's text of each conflict whose text was read.
  QMap<QString, QString> conflictTexts;
  QList<SyncFailure> failures;
  // Files of the listing under a name the program keeps for itself (a
  // novel folder starting with a dot), never fetched, and those folders.
  int refusedFiles = 0;
  QStringList refusedFolders;
  // A transfer stopped because the server was too slow: no other was
  // started after it.
  bool tooSlow = false;
  SyncStamps stamps;
  bool firstSync = false;
  bool stopped = false;  // the writer stopped the run
  QString snapshotName;
  bool snapshotByMove = false, snapshotByClientCopy = false;
  QString snapshotFailure;
  QString fatalError;
};

// A file both sides changed, merged and written here: its text and the
// time the file now shows.
struct MergedFile {
  QString text;
  MicroTime modifiedAt;
};

// What the apply function did with a downloaded file.
// `same`: the file here already holds the server's bytes.
enum class ApplyOutcome { written, proposed, same, nothing };

class WebDavSyncEngine {
 public:
  // Throws (the Chinese reason) when the file is refused or not written:
  // one failure of the run, which goes on.
  using Apply = std::function<QCoro::Task<ApplyOutcome>(QString path, QString text)>;
  // Whether a text offered to the writer earlier still waits for a decision.
  using Waiting = std::function<QCoro::Task<bool>(QString path)>;
  // The stable id of the registered novel in `folder`, registering it when
  // needed; none when it cannot be.
  using NovelIdentity = std::function<QCoro::Task<std::optional<QString>>(QString folder)>;
  // Merges a list-of-records file both sides changed (this machine's text,
  // the server's, whether the server's is the newer) and writes it here;
  // none when it cannot be merged (the file stays a conflict).
  using Merge = std::function<QCoro::Task<std::optional<MergedFile>>(QString path, QString mine, QString theirs,
                                                                      bool theirsNewer)>;
  // Keeps the server's text of a file as a version before this run's
  // upload replaces it (an offer the writer answered with their own text).
  using KeepReplaced = std::function<QCoro::Task<void>(QString path, QString text)>;
  // Files done of all the run moves, and the file in hand.
  using Progress = std::function<void(int done, int total, QString path)>;

  explicit WebDavSyncEngine(WebDavSettings settings, const WebDavSyncStateStore* store = nullptr);
  ~WebDavSyncEngine();

  WebDavClient* client() const { return client_.get(); }
  void setWaiting(Waiting f) { waiting_ = std::move(f); }
  void setProgress(Progress f) { progress_ = std::move(f); }
  void setMerge(Merge f) { merge_ = std::move(f); }
  void setKeepReplaced(KeepReplaced f) { keepReplaced_ = std::move(f); }

  QCoro::Task<SyncRunResult> run(SyncDirection direction, SyncFileMap files, Apply apply);
  QCoro::Task<bool> testConnection();
  QCoro::Task<bool> ensureRemoteRoot();
  QString failureSummary() const;
  QString remoteIdentity() const;
  QString remoteRoot() const { return resolveRemoteRoot(settings_); }
  // Stops the run at the request in hand; what is done is kept.
  void cancel();
  void close();

 private:
  QCoro::Task<SyncRunResult> runSteps(SyncDirection direction, const SyncFileMap& files, Apply apply);
  QCoro::Task<std::optional<QMap<QString, WebDavEntry>>> listRemote(QList<QString>* order);
  void addFailure(const QString& path);
  QString remoteAddress(const QString& path) const;
  void report(int done, int total, const QString& path) const;

  WebDavSettings settings_;
  std::unique_ptr<WebDavClient> client_;
  const WebDavSyncStateStore* store_;
  Waiting waiting_;
  Progress progress_;
  Merge merge_;
  KeepReplaced keepReplaced_;
  // Whether to start no further transfer: the writer stopped the run, or
  // one transfer already proved the server too slow.
  bool halted() const;
  // Notes a failed transfer; a slow one halts the run.
  void transferFailed(const QString& path, bool listed = false);

  QList<SyncFailure> failures_;
  QStringList refusedFolders_;
  int refusedFiles_ = 0;
  bool tooSlow_ = false;
};

}  // namespace pnd
