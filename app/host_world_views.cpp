/*
 * Builds the world view in its two forms, the right-hand panel and the simulator page, from one
 * function that differs only by presentation. The view gets callbacks into the screen, the
 * services for its three novel operations and the novel open at the time. From then on the
 * screen's signals drive one follow step, which hands over the open novel, the entry count for the
 * panel, and whether the view is showing. Hosting itself only stores factories; a view is made
 * when the workspace calls one.
 */
#include "host_views.h"

#include "ai/model_channels.h"
#include "app_services.h"
#include "core/folder_sources.h"
#include "core/core_enums.h"
#include "projects/workspace/project_tabs.h"
#include "shell/app_palette.h"
#include "world/ui/world_layout.h"
#include "world/ui/world_novel_flows.h"
#include "world/ui/world_play_view.h"
#include "world/world_chat_controller.h"
#include "library/novel_creation.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_assets.h"

#include <QPointer>
#include <QVBoxLayout>

namespace pnd {

namespace {

// The world view over the workspace: it follows the screen's open novel,
// whether it is on screen and how often the writer was brought to it.
QWidget* makeWorldView(const HostContext& c, WorldPanelPresentation presentation, WorkspaceScreen& screen, QWidget* parent) {
  AppServices* s = c.s;
  WorldChatController* controller = s ? s->worldChatController.getIfAssigned() : nullptr;
  ModelChannels* channels = s ? s->modelChannels.getIfAssigned() : nullptr;
  // The callbacks below can be called after the screen is gone, so each tests this pointer first.
  QPointer<WorkspaceScreen> guard(&screen);
  WorldPlayInputs in;
  in.presentation = presentation;
  if (screen.currentProject()) {
    in.projectId = screen.currentProject()->id;
    in.projectTitle = screen.currentProject()->name;
  }
  in.showWorldPanel = [guard] {
    if (guard) guard->showWorldPanel();
  };
  in.showNotice = [guard](QString text) {
    if (guard) guard->showNotice(text);
  };
  ProjectTabs* tabs = c.projectTabs;
  in.novelNameById = [tabs](const QString& id) {
    if (!tabs) return QString();
    // Only novels open in a tab can be named; any other id gives an empty string.
    for (const ProjectTabs::Tab& t : tabs->tabs())
      if (t.projectId == id) return t.project.name;
    return QString();
  };
  // The three world operations run on the screen, one set per screen.
  auto flowServices = [c, controller]() {
    // Looked up when the flows ask for their services, not when the view is built. Without the
    // services the repository and landing of the context still go in, but no creator.
    AppServices* s = c.s;
    WorldNovelFlowServices f;
    f.controller = controller;
    if (FolderSources* folders = s ? s->folderSources.getIfAssigned() : nullptr) f.novels.worksRoot = folders->worksRootLookup();
    f.novels.repository = c.repository;
    f.land = c.land;
    if (s)
      f.novels.creator = std::make_shared<const NovelCreator>(
          s->collectionStore.getIfAssigned(), s->mutationProtocol.isAssigned() ? s->mutationProtocol.shared() : nullptr,
          s->projectAssetRepository.isAssigned() ? s->projectAssetRepository.shared() : nullptr);
    return f;
  };
  in.makeNovelFromLine = [guard, flowServices]() -> QCoro::Task<void> {
    // The outer lambda is no coroutine, it only returns a task; with the screen gone that is one
    // already finished. The inner lambda captures nothing, so its temporary closure may die before
    // the task does.
    if (!guard) return []() -> QCoro::Task<void> { co_return; }();
    return worldNovelFlowsOf(*guard, flowServices)->makeNovelFromLine();
  };
  in.continueWritingInNovel = [guard, flowServices]() -> QCoro::Task<void> {
    if (!guard) return []() -> QCoro::Task<void> { co_return; }();
    return worldNovelFlowsOf(*guard, flowServices)->continueWritingInNovel();
  };
  in.bindNovel = [guard, flowServices]() -> QCoro::Task<void> {
    if (!guard) return []() -> QCoro::Task<void> { co_return; }();
    return worldNovelFlowsOf(*guard, flowServices)->bindNovel();
  };
  const bool panel = presentation == WorldPanelPresentation::panel;
  if (panel) in.width = int(panelWidthForStyle(AppPalette::of(parent), 560));
  auto* view = new WorldPlayView(controller, c.settings, channels, in, parent);
  // With no novel open the panel is named "world-panel-none". The name is set once and keeps the
  // first novel's id when the view later follows another.
  const QString novel = screen.currentProject() ? screen.currentProject()->id : QStringLiteral("none");
  view->setObjectName((panel ? QStringLiteral("world-panel-") : QStringLiteral("world-simulator-")) + novel);
  QPointer<WorldPlayView> v(view);
  auto follow = [guard, v, panel] {
    if (!guard || !v) return;
    const auto& open = guard->currentProject();
    v->setOpenNovel(open ? open->id : QString(), open ? open->name : QString());
    // The panel counts as active only when the workbench is shown, the AI panel is visible and its
    // mode is world: with the assistant in front it is inactive. The simulator asks the screen
    // alone. Novel and entry count are handed over before the active state, so the view has both
    // when it turns active.
    const bool active = panel ? guard->workbenchShown() && guard->aiPanelVisible() &&
                                    guard->rightPanelMode() == AppRightPanelMode::world
                              : guard->simulatorActive();
    if (panel) v->setWorldEntryCount(guard->worldEntryCount());
    v->setActive(active);
  };
  // The count the view starts with is not a new entry.
  if (panel) view->setWorldEntryCount(screen.worldEntryCount());
  // Run once by hand, as the signals below only report later changes. The view is the receiver of
  // both connections, so they end with it.
  follow();
  QObject::connect(&screen, &WorkspaceScreen::rebuilt, view, follow);
  QObject::connect(&screen, &WorkspaceScreen::currentProjectChanged, view, follow);
  return view;
}

}  // namespace

void hostWorldViews(HostContext& c, WorkspaceHostedViews& views) {
  // The factories run after this call, so they hold a copy instead of the caller's reference.
  // Fields that later hosting functions fill in are not in that copy.
  const HostContext context = c;
  views.worldPanel = [c = context](WorkspaceScreen& screen, QWidget* parent) {
    return makeWorldView(c, WorldPanelPresentation::panel, screen, parent);
  };
  views.simulator = [c = context](WorkspaceScreen& screen, QWidget* parent) {
    return makeWorldView(c, WorldPanelPresentation::simulator, screen, parent);
  };
  c.showWorldPanel = [](WorkspaceScreen& screen) { screen.showWorldPanel(); };
}

}  // namespace pnd
