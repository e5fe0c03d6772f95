// The service-information flows the other views start: the update check
// (the About page, the account card's menu, the lowest-build dialog).
#include "host_views.h"

#include "app_services.h"
#include "projects/store/project_repository.h"
#include "core/diagnostics_journal.h"
#include "core/error_hooks.h"
#include "account/account_service.h"
#include "account/consent_stores.h"
#include "core/paths.h"
#include "core/settings_service.h"
#include "service_info/notice_center.h"
#include "service_info/telemetry.h"
#include "service_info/ui/notice_screens.h"
#include "service_info/ui/update_flow.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>
#include <QWindow>
#include <cmath>

namespace pnd {

UpdateCheckRunner updateCheckRunner(AppServices* s) {
  ServerApi* server = s ? s->accountService.getIfAssigned() : nullptr;
  const QString support = s ? s->supportFolder : QString();
  DiagnosticsJournal* journal = s ? s->diagnosticsJournal.getIfAssigned() : nullptr;
  return [server, support, journal](QWidget* screen, std::function<void(const QString&)> notify) {
    UpdateFlowDeps deps;
    deps.makeUpdater = [server, support, journal] {
      UpdaterConfig config;
      config.server = server;
      config.supportFolder = support;
      config.journal = journal;
      return std::make_unique<Updater>(std::move(config));
    };
    spawnGuarded(runUpdateCheck(UpdateScreen{QPointer<QWidget>(screen), std::move(notify)}, std::move(deps)),
                 QStringLiteral("update check"));
  };
}

namespace {

// "点此检查更新" on a notice: the dialogs over the notice screen, the
// answers in the workspace's notice line.
NoticeScreenActions noticeActions(const HostContext& c, QPointer<WorkspaceScreen> workspace) {
  NoticeScreenActions actions;
  if (UpdateCheckRunner run = c.runUpdateCheck)
    actions.runUpdateCheck = [run, workspace](QWidget* screen) {
      run(screen, [workspace](const QString& text) {
        if (workspace) workspace->showNotice(text);
      });
    };
  return actions;
}

}  // namespace

void hostNoticeViews(const HostContext& c, WorkspaceHostedViews& views) {
  const HostContext context = c;
  views.openNotices = [context](WorkspaceScreen& screen) {
    NoticeCenterService& centre = NoticeCenterService::instance();
    centre.acknowledgeArrivals();
    spawnGuarded(showNoticeCenterDialog(&centre, noticeActions(context, &screen), &screen),
                 QStringLiteral("notice centre"));
  };
  views.decorateBell = [](QWidget* bell) { new NoticeBellDot(&NoticeCenterService::instance(), bell); };
}

StartupGate noticeStartupGate(const HostContext& c, WorkspaceScreen* workspace,
                              std::shared_ptr<QPointer<StartupGateHost>> host) {
  NoticeCenterService& centre = NoticeCenterService::instance();
  // The host looks at its gates again whenever the centre changes.
  QObject::connect(&centre, &NoticeCenterService::changed, workspace, [host] {
    if (*host) (*host)->refresh();
  });
  return startupNoticesGate(&centre, noticeActions(c, QPointer<WorkspaceScreen>(workspace)));
}

namespace {

// The window and screen of this moment, in logical pixels.
TelemetryDeviceInfo currentDevice() {
  TelemetryDeviceInfo d;
  d.osVersion = QSysInfo::prettyProductName() + QStringLiteral(" ") + QSysInfo::kernelVersion();
  QWindow* view = QGuiApplication::focusWindow();
  if (!view && !QGuiApplication::topLevelWindows().isEmpty()) view = QGuiApplication::topLevelWindows().first();
  if (!view) return d;
  d.scale = view->devicePixelRatio();
  d.windowWidth = view->width();
  if (QScreen* screen = view->screen()) d.screenWidth = screen->geometry().width();
  return d;
}

}  // namespace

namespace {

QCoro::Task<QStringList> registeredNovelFolders(ProjectRepository* repository) {
  QStringList out;
  if (!repository) co_return out;
  auto listing = repository->listRegistered();
  const QList<Project> registered = co_await std::move(listing);
  for (const Project& p : registered) out << p.directoryPath;
  co_return out;
}

}  // namespace

void startTelemetry(AppServices* s) {
  TelemetryService::Config c;
  c.dataFolder = [] {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() ? QString() : joinPath(docs, QStringLiteral("pendraleth_data"));
  };
  QPointer<SettingsService> settings(s ? s->settingsService.getIfAssigned() : nullptr);
  c.settings = [settings]() -> const SettingsService* { return settings.data(); };
  // The novels the program knows, wherever they live and wherever the
  // works folder is now, read when the summary is made.
  // The repository is looked up then too: the summary may come after the
  // services are gone (a test's teardown, the end of the program).
  c.registeredProjectFolders = [] {
    AppServices* services = AppServices::instance();
    return registeredNovelFolders(services ? services->projectRepository.getIfAssigned() : nullptr);
  };
  if (s) c.conversationsPath = joinPath(s->supportFolder, QStringLiteral("ai_conversations.json"));
  c.device = currentDevice;
  c.privacyAgreed = [] { return !PrivacyConsentStore::instance().agreedPrivacyVersion().isEmpty(); };
  QPointer<AccountService> account(s ? s->accountService.getIfAssigned() : nullptr);
  c.loggedIn = [account] { return account && account->hasSavedLogin().value_or(false); };
  c.server = s ? s->accountService.getIfAssigned() : nullptr;
  TelemetryService::configureInstance(std::move(c));
  spawnGuarded(TelemetryService::instance().start(), QStringLiteral("TelemetryService"));
}

}  // namespace pnd
