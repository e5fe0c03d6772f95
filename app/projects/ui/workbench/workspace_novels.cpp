// The open novels: loading a folder, the session restored at start, and
// the novel tabs of the title bar (activate, open, close).
#include "projects/ui/workbench/workspace_screen.h"

#include "projects/ui/workbench/workspace_screen_parts.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/plugins.h"
#include "core/settings_service.h"
#include "projects/store/document_service.h"
#include "projects/workspace/project_tabs.h"
#include "projects/workspace/workspace_controller.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"
#include "shell/ui/workspace/app_rail.h"
#include "shell/ui/workspace/command_palette.h"
#include "shell/ui/workspace/drop_overlay.h"
#include "projects/ui/workbench/missing_document_dialog.h"
#include "shell/ui/workspace/resize_handle.h"
#include "shell/ui/workspace/surface.h"
#include "shell/ui/workspace/window_frame.h"
#include "shell/ui/workspace/workbench_area.h"
#include "projects/ui/workbench/workspace_tab_bar.h"
#include "shell/workspace/app_commands.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pnd {

// Keeps the novel tabs, the workspace's sessions, the document tabs and the screen's own current
// novel and document in step while novels are opened, switched and closed. Loading a folder and
// restoring a session both make sure the novel has a tab, then end in activateProjectTab, which
// gathers its documents and fills the document tabs. Closing a tab forgets its session and
// activates the novel that is now active, or closes the documents when none is left. Closing every
// novel empties all of these and announces the tab change once.
void WorkspaceScreen::closeAllNovels() {
  if (s_.projectTabs) {
    // Listeners would otherwise hear a change for a half-emptied list; the blocker ends with this
    // scope, so the signal emitted by hand below gets through.
    const QSignalBlocker block(s_.projectTabs);
    while (!s_.projectTabs->tabs().isEmpty()) s_.projectTabs->closeAt(0);
  }
  if (s_.projectTabs) Q_EMIT s_.projectTabs->changed();
  if (s_.workspace) s_.workspace->closeAll();
  documentTabs_.clear();
  novelOpen_ = false;
  settingsOpen_ = false;
  currentProject_.reset();
  currentDocument_.reset();
  rebuild();
  Q_EMIT currentProjectChanged();
}

QCoro::Task<void> WorkspaceScreen::openProjectFolder() {
  QPointer<WorkspaceScreen> self(this);
  const std::optional<QString> picked =
      pickFolder({PickerPurpose::projectDirectory, QStringLiteral("选择项目目录"),
                  s_.worksRoot ? std::optional<QString>(s_.worksRoot()) : std::nullopt, {}}, this);
  // Without a chosen folder this ends with no notice.
  if (!self || !picked) co_return;
  auto opening = openNovelFolder(*picked);
  co_await std::move(opening);
}

QCoro::Task<void> WorkspaceScreen::openNovelFolder(QString folder) {
  // A hosted openNovel replaces the whole default path: neither the switch to the workbench nor
  // loadNovel runs here then.
  if (views_.openNovel) {
    auto opening = views_.openNovel(*this, folder);
    co_await std::move(opening);
    co_return;
  }
  goToDestination(AppRailDestination::workbench);
  auto loading = loadNovel(folder);
  co_await std::move(loading);
}

QCoro::Task<void> WorkspaceScreen::loadNovel(QString folder) {
  QPointer<WorkspaceScreen> self(this);
  if (!s_.workspace || !s_.projectTabs) co_return;
  auto opening = s_.workspace->openProject(folder);
  auto opened = co_await std::move(opening);
  if (!self) co_return;
  if (const auto* e = opened.errorOrNull()) {
    showNotice(QStringLiteral("打开小说失败：") + e->message());
    co_return;
  }
  const Project project = opened.value().project;
  s_.projectTabs->activate(project);
  // The list is read after activate, so it includes a tab just added; the index is then found by
  // project id, as activateProjectTab takes a position.
  const auto tabs = s_.projectTabs->tabs();
  for (int i = 0; i < tabs.size(); ++i)
    if (tabs[i].projectId == project.id) {
      auto activating = activateProjectTab(i);
      // Nothing after this await touches the screen, so self needs no further test.
      co_await std::move(activating);
      break;
    }
}

QCoro::Task<void> WorkspaceScreen::restoreSession() {
  if (!s_.workspace || !s_.projectTabs) co_return;
  const auto session = s_.workspace->currentSession();
  if (!session) co_return;
  bool known = false;
  for (const auto& t : s_.projectTabs->tabs()) known = known || t.projectId == session->project.id;
  // A tab is added only when the list has none for this novel; activateProjectTab below activates
  // it in either case.
  if (!known) s_.projectTabs->activate(session->project);
  const auto tabs = s_.projectTabs->tabs();
  for (int i = 0; i < tabs.size(); ++i)
    if (tabs[i].projectId == session->project.id) {
      auto activating = activateProjectTab(i);
      co_await std::move(activating);
      break;
    }
}

void WorkspaceScreen::onProjectTabsChanged() {
  const auto entry = s_.projectTabs->activeTab();
  // The workspace is switched before its session is read below, so that the session can be matched
  // against the new tab.
  if (entry && s_.workspace) s_.workspace->activateProject(entry->projectId);
  // Without an active tab the current project is cleared, while novelOpen_ depends only on whether
  // there are tabs at all.
  currentProject_ = entry ? std::optional<Project>(entry->project) : std::nullopt;
  novelOpen_ = !s_.projectTabs->tabs().isEmpty();
  std::optional<ProjectDocument> selected;
  if (s_.workspace)
    if (const auto session = s_.workspace->currentSession();
        session && entry && session->project.id == entry->projectId)
      selected = session->selectedDocument;
  // A session of another novel never shows here.
  currentDocument_ = selected;
  rebuild();
  Q_EMIT currentProjectChanged();
}

QCoro::Task<void> WorkspaceScreen::activateProjectTab(int index) {
  QPointer<WorkspaceScreen> self(this);
  if (!s_.projectTabs || !s_.workspace) co_return;
  const auto tabs = s_.projectTabs->tabs();
  if (index < 0 || index >= tabs.size()) co_return;
  // A copy, because the entry is still needed after the tab list has been activated and after an
  // await.
  const ProjectTabs::Tab entry = tabs[index];
  // Both are read before the workspace is switched to the other novel. If the list holds no
  // document of this novel, the novel's session file supplies both instead.
  QList<ProjectDocument> restore = s_.workspace->listDocuments();
  std::optional<QString> activeId = s_.workspace->activeDocumentId();
  const bool ours = std::any_of(restore.begin(), restore.end(),
                                [&](const ProjectDocument& d) { return d.projectId == entry.projectId; });
  if (restore.isEmpty() || !ours) {
    restore = ProjectSessionFile::readOpenDocuments(entry.project);
    activeId = ProjectSessionFile::readActiveDocumentId(entry.project);
  }
  // One matching document is enough to keep the workspace's list, so the others are dropped here:
  // two documents of this novel and one of another leave two.
  restore.removeIf([&](const ProjectDocument& d) { return d.projectId != entry.projectId; });
  s_.projectTabs->activate(entry.project);
  s_.workspace->activateProject(entry.projectId);
  const auto session = s_.workspace->currentSession();
  if (!session || session->project.id != entry.projectId) {
    // A novel without a session of its own gets an empty one, never the
    // previous novel's.
    spawnGuarded(s_.workspace->replaceDocuments(restore, activeId), QStringLiteral("record open documents"));
    auto making = s_.workspace->setCurrentProject(restore, entry.project, std::nullopt);
    co_await std::move(making);
    if (!self) co_return;
  }
  {
    // Filling the tabs one by one would signal each step; with signals blocked,
    // onDocumentTabsChanged is called once by hand when the list is complete.
    const QSignalBlocker block(&documentTabs_);
    documentTabs_.clear();
    for (const ProjectDocument& d : restore) documentTabs_.openOrActivate(d);
    if (activeId) {
      const int at = documentTabs_.indexOf(*activeId);
      // The active id may name a document that is not among the restored ones; then no tab is
      // selected here.
      if (at >= 0) documentTabs_.select(at);
    }
  }
  std::optional<ProjectDocument> fallback;
  // The session is read again, since setCurrentProject may have replaced the one examined above.
  if (const auto s = s_.workspace->currentSession(); s && s->selectedDocument &&
                                                    s->selectedDocument->projectId == entry.projectId)
    fallback = s->selectedDocument;
  novelOpen_ = true;
  currentProject_ = entry.project;
  // Without an active tab the novel's selected document shows; it must not
  // leave the writing area empty.
  onDocumentTabsChanged(fallback);
  Q_EMIT currentProjectChanged();
}

void WorkspaceScreen::openProjectTabAt(int index) {
  // The activation runs as a guarded task, so this can return before the novel's documents are in
  // place.
  spawnGuarded(activateProjectTab(index), QStringLiteral("activate novel tab"));
}

void WorkspaceScreen::closeProjectTabAt(int index) {
  if (!s_.projectTabs) return;
  const auto tabs = s_.projectTabs->tabs();
  if (index < 0 || index >= tabs.size()) return;
  // Copied before closeAt removes the tab, because its project id is needed to forget the session.
  const auto entry = tabs[index];
  s_.projectTabs->closeAt(index);
  if (s_.workspace) s_.workspace->forgetProject(entry.projectId);
  const auto tabsNow = s_.projectTabs->tabs();
  const auto next = s_.projectTabs->activeTab();
  if (!next) {
    closeAllDocuments();
    return;
  }
  // Positions shift when a tab closes: closing index 1 of four moves the old index 2 to 1. The
  // next novel is therefore looked up by id in the fresh list, and goes through the full
  // activation so its documents replace those of the closed one.
  for (int i = 0; i < tabsNow.size(); ++i)
    if (tabsNow[i].projectId == next->projectId) openProjectTabAt(i);
}

}  // namespace pnd
