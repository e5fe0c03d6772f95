#pragma once

// A cloud sync run from the settings page (upload, download, sync): gathers
// the catalogue, builds an engine and an applier for this one run and turns
// the result into the Chinese report the writer reads.

#include "sync/sync_engine.h"

#include <QCoro/QCoroTask>
#include <functional>

namespace pnd {

class SettingsService;

// What a run needs of the running program; the composition root fills it.
struct CloudSyncContext {
  SettingsService* settings = nullptr;
  const MutationProtocol* protocol = nullptr;
  WebDavSyncStateStore* stateStore = nullptr;
  SyncContentCatalog* catalog = nullptr;
  WebDavSyncEngine::NovelIdentity novelIdentity;
  // The default works root; throws when it cannot be determined.
  std::function<QString()> defaultWorksRoot;
  // The skills folder in use now.
  std::function<QString()> skillsRoot;
  // Tests: the client's waits.
  std::function<void(WebDavClient&)> prepareClient;
};

const CloudSyncContext* cloudSyncContext();
void setCloudSyncContext(std::optional<CloudSyncContext> context);

// The saved WebDAV settings, or the defaults without a settings service.
WebDavSettings currentWebDavSettings();

QCoro::Task<QString> runCloudSync(SyncDirection direction);

// One run on given parts (runCloudSync fills them from the context).
struct CloudSyncRunInputs {
  WebDavSettings settings;
  SyncContentCatalog* catalog = nullptr;
  QString worksRoot;
  const MutationProtocol* protocol = nullptr;
  const WebDavSyncStateStore* stateStore = nullptr;
  WebDavSyncEngine::NovelIdentity novelIdentity;
  std::function<void(WebDavClient&)> prepareClient;
};
QCoro::Task<QString> runCloudSyncOn(CloudSyncRunInputs in, SyncDirection direction);

QString buildSyncReport(const SyncRunResult& result, const QStringList& backupNames, const QString& countsText,
                        const QString& failureText, int localFiles, int proposed);

}  // namespace pnd
