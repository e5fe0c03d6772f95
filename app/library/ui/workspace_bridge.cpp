/*
 * Carries a choice made on the shelf over to the workspace screen. runNovelSwitcher shows the
 * switcher, waits for its answer and then opens or closes a novel, shows the recycle bin or runs a
 * callback. The screen can be destroyed during the wait, so it is held through a guarded pointer
 * and tested again before use. Closing a novel also chooses the notice that tells the user where
 * the workbench stands now.
 */
#include "library/ui/workspace_bridge.h"

#include "core/error_hooks.h"
#include "library/novel_shelf.h"
#include "library/ui/novel_recycle_bin_dialog.h"
#include "projects/workspace/project_tabs.h"
#include "projects/ui/workbench/workspace_screen.h"

#include <QPointer>

namespace pnd {

void openNovelInWorkbench(WorkspaceScreen& screen, const QString& folder) {
  // The task is handed over, not awaited, so callers must not count on the novel being loaded when
  // this returns.
  spawnGuarded(screen.openNovelFolder(folder), QStringLiteral("open novel from the shelf"));
}

void closeCurrentNovel(WorkspaceScreen& screen, bool trashed) {
  ProjectTabs* tabs = screen.services().projectTabs;
  const auto current = screen.currentProject();
  if (!current || !tabs) {
    // With no current novel or no tabs there is no tab to close, but documents may still be open;
    // they are closed too, with a notice just for a trashed novel.
    screen.closeAllDocuments();
    if (trashed) screen.showNotice(QStringLiteral("这本小说已移到回收站，工作台已清空。"));
    return;
  }
  const auto list = tabs->tabs();
  for (int i = 0; i < list.size(); ++i)
    if (list[i].projectId == current->id) {
      screen.closeProjectTabAt(i);
      // The indexes in `list` were taken before the close and no longer match the tabs after it,
      // so the loop must stop here.
      break;
    }
  // Read after the close, so that it names the tab that took over, if one is left.
  const auto next = tabs->activeTab();
  if (!next) {
    screen.closeAllDocuments();
    screen.showNotice(trashed ? QStringLiteral("这本小说已移到回收站，工作台已清空。")
                              : QString(QStringLiteral("已关闭《") + current->name + QStringLiteral("》，书还在小说库里，随时能再打开。")));
    return;
  }
  screen.showNotice(trashed ? QString(QStringLiteral("这本小说已移到回收站，已切到《") + next->project.name + QStringLiteral("》。"))
                            : QString(QStringLiteral("已关闭《") + current->name + QStringLiteral("》，已切到《") + next->project.name +
                                      QStringLiteral("》。")));
}

QCoro::Task<void> runNovelSwitcher(WorkspaceScreen* screen, NovelSwitcherInputs inputs) {
  QPointer<WorkspaceScreen> guard(screen);
  if (!guard) co_return;
  // `inputs` is moved into the switcher below; what is needed after the answer has to be copied
  // out first.
  const QString root = inputs.worksRoot;
  const std::function<void()> startNewNovel = inputs.startNewNovel;
  const std::function<void()> importPackage = inputs.importPackage;
  const std::function<void()> exportCurrent = inputs.exportCurrent;
  auto asking = showNovelSwitcher(std::move(inputs), screen);
  const std::optional<NovelSwitcherChoice> choice = co_await std::move(asking);
  if (!guard || !choice) co_return;
  switch (choice->kind) {
    case NovelSwitcherChoice::Kind::open: openNovelInWorkbench(*guard, choice->folder); break;
    case NovelSwitcherChoice::Kind::closeCurrent: closeCurrentNovel(*guard, false); break;
    case NovelSwitcherChoice::Kind::currentTrashed: closeCurrentNovel(*guard, true); break;
    case NovelSwitcherChoice::Kind::recycleBin: {
      auto showing = showNovelRecycleBin(root, systemPathRevealer(), guard);
      co_await std::move(showing);
      break;
    }
    case NovelSwitcherChoice::Kind::newNovel:
      if (startNewNovel) startNewNovel();
      break;
    case NovelSwitcherChoice::Kind::importPackage:
      if (importPackage) importPackage();
      break;
    case NovelSwitcherChoice::Kind::exportCurrent:
      if (exportCurrent) exportCurrent();
      break;
  }
}

}  // namespace pnd
