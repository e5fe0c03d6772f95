#pragma once

// A cloud sync run from the settings page (upload, download, sync): gathers
// the catalogue, builds an engine and an applier for this one run and turns
// the result into the Chinese report the writer reads.

#include "sync/sync_engine.h"

#include <QCoro/QCoroTask>
#include <functional>

namespace pnd {

class PendingEditsStore;
class SettingsService;

// What a run needs of the running program; the composition root fills it.
// Folders are asked for at each run, never kept from the start.
struct CloudSyncContext {
  SettingsService* settings = nullptr;
  WebDavSyncStateStore* stateStore = nullptr;
  SyncContentCatalog* catalog = nullptr;
  // Where an arriving chapter waits for the writer.
  PendingEditsStore* pendingEdits = nullptr;
  WebDavSyncEngine::NovelIdentity novelIdentity;
  // The works folder in use now; throws when it cannot be determined.
  std::function<QString()> worksRoot;
  // The skills folder in use now.
  std::function<QString()> skillsRoot;
  // Tells the stores beneath these files that the run rewrote them.
  std::function<void(QStringList)> announceRewritten;
  // Keeps the server's text of a conflicting chapter in the novel's version
  // history, as "<name>.云端版本-yyyyMMdd-HHmm.md" (root, path in the novel,
  // text).
  std::function<QCoro::Task<void>(QString, QString, QString)> keepServerVersion;
  // Tests: the client's waits.
  std::function<void(WebDavClient&)> prepareClient;
};

const CloudSyncContext* cloudSyncContext();
void setCloudSyncContext(std::optional<CloudSyncContext> context);

// The saved WebDAV settings, or the defaults without a settings service.
WebDavSettings currentWebDavSettings();

// Files done of all, and the file in hand ("正在同步…" shows them).
using CloudSyncProgress = WebDavSyncEngine::Progress;

// A chapter changed on both sides whose server text the run kept in the
// chapter's version history: the novel folder and the chapter's path in it.
struct KeptConflict {
  QString root;
  QString relativePath;
};
using KeptConflicts = std::function<void(KeptConflict)>;

QCoro::Task<QString> runCloudSync(SyncDirection direction, CloudSyncProgress progress = {}, KeptConflicts kept = {});
// "正在同步…（3/10）：小说/书/第3章.md"
QString syncProgressLine(int done, int total, const QString& path);
// Stops the run in hand ("停止同步"); what it did so far is kept.
void stopCloudSync();
bool cloudSyncRunning();

// The writer settles a conflict for this machine's text: the next run
// uploads it while the server still holds the text the writer was shown.
// False when the path had no conflict to settle.
bool keepMyVersionIn(const WebDavSyncStateStore& store, const QString& remoteIdentity, const QString& remotePath);
// The same for a chapter (novel folder, path in it) on the saved settings;
// the line the writer reads.
QString keepMyVersion(const QString& root, const QString& relativePath);

// One run on given parts (runCloudSync fills them from the context).
struct CloudSyncRunInputs {
  WebDavSettings settings;
  SyncContentCatalog* catalog = nullptr;
  QString worksRoot;
  const WebDavSyncStateStore* stateStore = nullptr;
  PendingEditsStore* pendingEdits = nullptr;
  WebDavSyncEngine::NovelIdentity novelIdentity;
  std::function<void(QStringList)> announceRewritten;
  std::function<QCoro::Task<void>(QString, QString, QString)> keepServerVersion;
  std::function<void(WebDavClient&)> prepareClient;
  CloudSyncProgress progress;
  KeptConflicts kept;
};
QCoro::Task<QString> runCloudSyncOn(CloudSyncRunInputs in, SyncDirection direction);

// The name a conflict's server text is kept under: "第1章.云端版本-20261217-2130.md".
QString serverVersionName(const QString& fileName, MicroTime at = MicroTime::now());

// `proposed`: chapters that now wait in the editor; `keptVersions`: server
// texts of conflicts kept in the version history.
QString buildSyncReport(const SyncRunResult& result, const QStringList& backupNames, const QString& countsText,
                        const QString& failureText, int localFiles, int proposed, int keptVersions = 0);

}  // namespace pnd
