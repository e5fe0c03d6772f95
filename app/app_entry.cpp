#include "app_entry.h"

#include "app_services.h"
#include "host_views.h"
#include "ai/model_channels.h"
#include "assistant/assistant_sessions.h"
#include "core/error_hooks.h"
#include "core/folder_sources.h"
#include "core/host_platform.h"
#include "core/log.h"
#include "core/settings_service.h"
#include "core/single_instance.h"
#include "core/storage_service.h"
#include "library/ui/novel_library_screen.h"
#include "projects/store/document_service.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "shell/ui/controls.h"
#include "projects/workspace/workspace_controller.h"
#include "account/account_service.h"
#include "service_info/notice_center.h"
#include "shell/completion_sound.h"
#include "shell/startup_trace.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/wheel_guard.h"
#include "world/world_chat_controller.h"
#include "writing/open_chapters.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPromise>
#include <QStackedLayout>
#include <QWidget>

#include <chrono>
#include <memory>
#include <malloc.h>

namespace pnd {
namespace {

const QString kStartPrefix = QStringLiteral("[start] ");
constexpr std::chrono::milliseconds kReturnStartMemoryAfter{2500};

// The first paint of a widget that shows what `shown` asks for, told as a
// line of the start-up trace with the time since the start began.
void probeFirstPaint(QWidget* widget, QString what, std::function<bool()> shown) {
  whenFirstPainted(widget, std::move(shown), [what = std::move(what)] {
    logLine(kStartPrefix, what + u' ' + QString::number(msSinceStartUp()) + QStringLiteral(" ms"));
  });
}

// Whether the start brings a novel back: the recent list names a folder
// that still exists (the one restoreMostRecent opens).
bool novelComesBack(WorkspaceController* controller) {
  if (!controller) return false;
  const auto recent = controller->readRecentProjects();
  if (recent.isFailure()) return false;
  for (const QString& path : recent.value())
    if (QFileInfo(path).isDir()) return true;
  return false;
}

// The window's first showing. A start that brings a novel back goes on
// screen with its chapter in place rather than with a frame the chapter then
// replaces: it waits for the chapter's first read, at most kLongestHold.
struct FirstShow {
  static constexpr std::chrono::milliseconds kLongestHold{400};
  bool held = false;   // the start brings a novel back
  bool ready = false;  // what the first frame shows is in place
  std::function<void()> mount;
  void contentReady() {
    ready = true;
    if (auto now = std::exchange(mount, {})) now();
  }
};

QCoro::Task<void> showRestoredChapter(QPointer<WorkspaceScreen> screen, std::shared_ptr<FirstShow> show) {
  auto showing = screen->restoreSession();
  co_await std::move(showing);
  if (!screen) co_return;
  screen->endRestore();
  // The window waits for the chapter: the panel beside it is built in that
  // wait (while a long chapter's text is made ready on a worker), not after
  // the window is on screen.
  if (const auto& document = screen->currentDocument())
    if (ChapterEditorView* editor = screen->editorFor(document->id)) {
      const QPointer<ChapterEditorView> page(editor);
      probeFirstPaint(editor, QStringLiteral("restored chapter shown"), [page] { return page && page->loaded(); });
      editor->whenTextArrives([screen] {
        if (screen) screen->buildShownPanel();
      });
      editor->whenFirstReadEnds([show] { show->contentReady(); });
      co_return;
    }
  screen->buildShownPanel();
  show->contentReady();
}

// Where the restored novel is shown: the start reads the novel while the
// window is being built, and the reading waits for `built` before it shows
// anything (no screen once built: the start failed, nothing is shown).
struct RestoreTarget {
  RestoreTarget() { built.start(); }
  QPointer<WorkspaceScreen> screen;
  QPromise<void> built;
  void settle(WorkspaceScreen* s) {
    if (built.future().isFinished()) return;
    screen = s;
    built.finish();
  }
};

// The shelf, unless the screen opened on it (going there again would load it
// a second time).
void showShelf(WorkspaceScreen& screen) {
  if (screen.destination() != AppRailDestination::library) screen.goToDestination(AppRailDestination::library);
}

// What the start has to tell the writer (work a kill cut off, finished or
// taken back), after whatever else the first page says.
void showStartNotices(WorkspaceScreen* screen) {
  AppServices* s = AppServices::instance();
  if (!screen || !s || s->startNotices.isEmpty()) return;
  screen->showLastingNotice(s->startNotices.join(u'\n'));
}

// Reopens the most recent novel that still exists, with its tabs.
QCoro::Task<void> reopenMostRecent(WorkspaceController* controller, std::shared_ptr<RestoreTarget> target,
                                   std::shared_ptr<FirstShow> show) {
  // Last, on every way out: the start's own notices are not covered by the
  // page's.
  const auto told = qScopeGuard([target] { showStartNotices(target->screen); });
  // Whatever page the start ends on, the window waits no longer.
  bool handedOn = false;
  const auto shown = qScopeGuard([&] {
    if (!handedOn) show->contentReady();
  });
  if (!controller) co_return;
  auto restoring = controller->restoreMostRecent();
  auto restored = co_await std::move(restoring);
  co_await target->built.future();
  const QPointer<WorkspaceScreen> screen = target->screen;
  if (!screen) co_return;
  // A novel that cannot be opened says why instead of leaving an empty page.
  if (restored.isFailure()) {
    const QString why = controller->lastOpenFailure();
    logLine(QStringLiteral("[startup] "), QStringLiteral("恢复上次的界面失败："), why.isEmpty() ? restored.errorOrNull()->message() : why);
    // Bookshelf: with no novel to come back to, the shelf is the way in.
    showShelf(*screen);
    // The line stands on the shelf once it is built, in its message line,
    // which stays until the next action replaces it: a passing notice
    // shown first would end with the page change.
    if (!why.isEmpty()) {
      if (auto* shelf = screen->findChild<NovelLibraryScreen*>()) shelf->showMessage(why);
      else screen->showNotice(why);
    }
    screen->endRestore();
    co_return;
  }
  if (!restored.value()) {
    showShelf(*screen);
    screen->endRestore();
    co_return;
  }
  logLine(kStartPrefix, QStringLiteral("novel opened ") + QString::number(msSinceStartUp()) + QStringLiteral(" ms"));
  // A novel that came back after all is shown where it is written.
  if (screen->destination() == AppRailDestination::library) screen->goToDestination(AppRailDestination::workbench);
  handedOn = true;
  auto showing = showRestoredChapter(screen, show);
  co_await std::move(showing);
  // Bookshelf: the writer is told where the program picked up.
  if (screen && screen->currentProject())
    screen->showNotice(QStringLiteral("已接着上次的《") + screen->currentProject()->name + QStringLiteral("》继续。"));
}

// The home of a successful start: the workspace, each feature module's
// views hosted in it, with the start-up gates and the account's overlays
// over it.
QWidget* makeAppRoot(AppServices* s, AppThemeController* theme, StartupTrace& trace, QWidget* parent,
                     const std::shared_ptr<FirstShow>& show, RestoreTarget& target) {
  trace.begin(QStringLiteral("hostedViews"));
  // No value in a form changes under a wheel that only meant to scroll.
  installWheelGuard(qApp);
  auto* root = new QWidget(parent);
  root->setObjectName(QStringLiteral("root-view"));
  auto* stack = new QStackedLayout(root);
  stack->setStackingMode(QStackedLayout::StackAll);
  WorkspaceServices ws;
  ws.settings = s->settingsService.getIfAssigned();
  ws.workspace = s->workspaceController.getIfAssigned();
  ws.projectTabs = s->projectTabs.getIfAssigned();
  ws.documents = s->documentService.getIfAssigned();
  ws.repository = s->projectRepository.getIfAssigned();
  ws.pendingEdits = s->pendingEditsStore.getIfAssigned();
  ws.theme = theme;
  if (FolderSources* folders = s->folderSources.getIfAssigned()) ws.worksRoot = folders->worksRootLookup();
  ws.restoring = show->held;
  // With no novel to come back to the shelf is the first page, and the
  // workbench's panels wait until the writer goes there.
  if (!ws.restoring) ws.firstDestination = AppRailDestination::library;
  // In this order: the shelf opens the new-novel starts, the side bar the
  // shelf's switcher and the account card.
  HostContext context = makeHostContext(s);
  followStoreFiles(s);
  WorkspaceHostedViews views;
  hostWorldViews(context, views);
  hostNewNovelViews(context, views);
  hostPackageCommands(context);
  hostLibraryViews(context, views);
  hostAccountCard(context);
  hostProjectsViews(context, views);
  hostSettingsViews(context, views);
  hostServiceInfoViews(context, views);
  hostNoticeViews(context, views);
  hostWritingViews(context, views);
  hostToolsViews(context);
  hostAssistantViews(context, views);
  hostTransferViews(context, views);
  trace.begin(QStringLiteral("workspace"));
  WorkspaceScreen* workspace = makeWorkspaceRoot(ws, std::move(views), root);
  context.assistantInFront->screen = workspace;
  // The "no novel open" page must never be what a restoring start shows.
  if (ws.restoring)
    if (auto* empty = workspace->findChild<QWidget*>(QStringLiteral("workspace-empty-state")))
      probeFirstPaint(empty, QStringLiteral("empty state shown while a novel comes back"),
                          [screen = QPointer<WorkspaceScreen>(workspace)] { return screen && screen->restoring(); });
  probeFirstPaint(root, QStringLiteral("first frame"), {});
  target.settle(workspace);
  for (const QString& built : workspace->hostedBuildTimes()) logLine(kStartPrefix, QStringLiteral("workspace: ") + built);
  trace.begin(QStringLiteral("accountLayers"));
  hostAccountLayers(context, workspace, stack, root);
  trace.end();
  return root;
}

QCoro::Task<void> runStartUp(AppHost* host) {
  QWidget* root = nullptr;
  StartupTrace trace;
  auto show = std::make_shared<FirstShow>();
  auto target = std::make_shared<RestoreTarget>();
  // Whatever happens to the start, the reading of the last novel ends.
  const auto settled = qScopeGuard([target] { target->settle(nullptr); });
  try {
    auto composing = composeAppServices();
    AppServices* services = co_await std::move(composing);
    for (const QString& line : services->trace) logLine(kStartPrefix, line);
    // The novel that comes back reads only its own rows of the document
    // index, with its folder: nothing of the index is read ahead.
    if (services->started) {
      show->held = novelComesBack(services->workspaceController.getIfAssigned());
      // The last novel's folder is read while the window is built.
      spawnGuarded(reopenMostRecent(services->workspaceController.getIfAssigned(), target, show),
                   QStringLiteral("reopen most recent novel"));
    }
    // The look follows the settings; after a failed start the dark
    // black-gold fallback.
    trace.begin(QStringLiteral("theme"));
    SettingsService* settings = services->started ? services->settingsService.getIfAssigned() : nullptr;
    auto* theme = new AppThemeController(settings, qApp);
    theme->refresh();
    AppDialog::setSettings(settings);
    completionSoundConfig().systemBeep = [] { QApplication::beep(); };
    // The notice centre starts in every case, even after a failed start,
    // and nobody waits for it.
    NoticeCenterService::Config notices;
    notices.server = services->accountService.getIfAssigned();
    NoticeCenterService::configureInstance(std::move(notices));
    spawnGuarded(NoticeCenterService::instance().startOnce(), QStringLiteral("NoticeCenterService"));
    startTelemetry(services);
    root = services->started ? makeAppRoot(services, theme, trace, host->rootViewParent(), show, *target)
                             : host->makeSafeModeView(services->startError);
    // ---- model channels: one more free-channel bootstrap after a good start ----
    if (services->started)
      if (ModelChannels* channels = services->modelChannels.getIfAssigned())
        spawnGuarded(channels->bootstrap().runOnce(), QStringLiteral("FreeChannelBootstrap"));
  } catch (const std::exception& e) {
    recordCurrentException(QStringLiteral("zone"), QStringLiteral("start-up"));
    root = host->makeSafeModeView(QString::fromUtf8(e.what()));
    show->held = false;
  }
  for (const QString& line : trace.lines()) logLine(kStartPrefix, line);
  const auto mount = [host, view = QPointer<QWidget>(root), none = !root] {
    // A view gone before its showing (the program is ending) is not mounted;
    // no view at all ends the program, as the host does with it.
    if (!view && !none) return;
    QElapsedTimer clock;
    clock.start();
    host->mountRootView(view);
    logLine(kStartPrefix, QStringLiteral("mount ") + stepTimeText(clock.nsecsElapsed()));
    logLine(kStartPrefix, QStringLiteral("root view mounted ") + QString::number(msSinceStartUp()) + QStringLiteral(" ms"));
  };
  if (root && show->held && !show->ready) {
    show->mount = mount;
    QTimer::singleShot(FirstShow::kLongestHold, root, [show] { show->contentReady(); });
  } else {
    mount();
  }
  // The start's workers (the novel's index turned into documents, the
  // skills, the fonts) leave freed memory in their allocation arenas, which
  // the allocator keeps from the system. Once the start has settled it is
  // handed back, once; the program at rest holds what it uses.
  QTimer::singleShot(kReturnStartMemoryAfter, qApp, [] {
    QElapsedTimer clock;
    clock.start();
    ::malloc_trim(0);
    logLine(kStartPrefix, QStringLiteral("start memory returned ") + stepTimeText(clock.nsecsElapsed()));
  });
}

// Asked when the window is closed: whatever is still waiting to be written
// lands first.
QCoro::Task<void> answerExitRequest(AppHost* host, std::function<void()> exitNow) {
  try {
    // Open chapters first (each at most 2 s), then the stores.
    if (AppServices* s = AppServices::instance()) {
      if (OpenChapters* chapters = s->openChapters.getIfAssigned()) {
        QPointer<OpenChapters> open(chapters);
        auto editors = chapters->flushBeforeClose();
        co_await std::move(editors);
        // A text that landed neither in its file nor in a whole rescue copy
        // (a full disk) keeps the program open, the text on its page, which
        // says why: closing now would lose it.
        if (open && !open->unsafeTexts().isEmpty()) {
          host->exitRefused();
          co_return;
        }
      }
      if (AssistantSessions* assistant = s->assistantSessions.getIfAssigned()) assistant->store().writePendingSave();
      if (WorldChatController* world = s->worldChatController.getIfAssigned()) world->flushBeforeClose();
      if (SettingsService* settings = s->settingsService.getIfAssigned()) co_await settings->flush();
      if (StorageService* storage = s->storageService.getIfAssigned()) co_await storage->drain();
    }
  } catch (...) {
    recordCurrentException(QStringLiteral("zone"), QStringLiteral("exit"));
  }
  exitNow();
}

}  // namespace

StartOutcome appMain(const QStringList& /*args*/, AppHost& host) {
  // The trace's times since the start count from here; what the process
  // spent before is told once.
  (void)msSinceStartUp();
  if (const QString before = processTimeBeforeNow(); !before.isEmpty())
    logLine(kStartPrefix, QStringLiteral("before appMain: processor ") + before);
  // The hooks come before the single-instance check, so a failure there is
  // recorded too.
  installErrorHooks();
  // One instance per user: a newcomer wakes the running window and ends
  // before it touches any data folder.
  if (kHostPlatform.singleInstanceLock() && !acquireSingleInstanceLock()) {
    if (wakeRunningInstance()) return StartOutcome{0};
    // The lock is held by a live process (the lock of a dead one is gone)
    // that does not answer: a second program on the same home would write
    // the same stores, so this one ends before it builds any service.
    const QString refusal = QStringLiteral("Pendraleth 已经在运行，但窗口没有回应：等它缓过来，或者在系统监视器里结束它");
    logLine(QString(), refusal);
    const QString platform = QGuiApplication::platformName();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && platform != QLatin1String("offscreen") &&
        platform != QLatin1String("minimal"))
      QMessageBox::warning(nullptr, QStringLiteral("Pendraleth"), refusal);
    return StartOutcome{1};
  }
  host.setExitRequestHandler([host = &host](std::function<void()> exitNow) {
    spawnGuarded(answerExitRequest(host, std::move(exitNow)), QStringLiteral("exit"));
  });
  spawnGuarded(runStartUp(&host), QStringLiteral("start-up"));
  return {};
}

}  // namespace pnd
