// Files dropped on the workspace: the drop layer and the import of each file.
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

// Takes files dropped on the workspace and imports a file as a document of the open novel. Two
// hover flags, one for a path dragged inside the application and one set through the callbacks
// given to WorkspaceFileDrops, share a single overlay that is wanted while either is set. In-app
// drops arrive at the drag handlers here and are handed to dropInAppPath, while importFile is
// passed in as a callback. setUpFileDrops must run before the drag handlers, which use the overlay
// it creates. Drops are refused while the settings are open and on the publish tab of an open
// novel.
bool WorkspaceScreen::acceptsFileDrops() const {
  if (settingsOpen_) return false;
  return !(novelOpen_ && currentTab_ == ProjectTab::publish);
}

bool WorkspaceScreen::dropOverlayShown() const { return dropOverlay_->isVisible(); }

void WorkspaceScreen::setDropHover(bool hovering) {
  if (hovering == dropHover_) return;
  dropHover_ = hovering;
  // The end of a window drag must not hide the overlay while an in-app drag is still over the
  // page, so both flags decide.
  dropOverlay_->setVisible(dropHover_ || inAppDragOver_);
  if (dropOverlay_->isVisible()) dropOverlay_->raise();
}

// A path dragged inside the application (never plain text from elsewhere);
// everything else travels on to the window, where the system's file drops
// are taken.
void WorkspaceScreen::dragEnterEvent(QDragEnterEvent* e) {
  const QString path = WorkspaceFileDrops::inAppDraggedPath(e->mimeData(), e->source());
  // dropEvent uses drops_ without a check and relies on this one, since inAppDragOver_ is set only
  // past this point.
  if (path.isEmpty() || !acceptsFileDrops() || !drops_) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  inAppDragOver_ = true;
  dropOverlay_->setVisible(true);
  dropOverlay_->raise();
}

void WorkspaceScreen::dragMoveEvent(QDragMoveEvent* e) {
  // The path is not examined again on a move: the answer given on entering holds for the whole
  // drag.
  if (inAppDragOver_) e->acceptProposedAction();
  else e->ignore();
}

void WorkspaceScreen::dragLeaveEvent(QDragLeaveEvent* e) {
  inAppDragOver_ = false;
  dropOverlay_->setVisible(dropHover_);
  e->accept();
}

void WorkspaceScreen::dropEvent(QDropEvent* e) {
  // Qt sends no leave event after a drop, so the drop itself must end the hover; the flag is read
  // before it is cleared.
  const bool mine = inAppDragOver_;
  inAppDragOver_ = false;
  dropOverlay_->setVisible(dropHover_);
  const QString path = WorkspaceFileDrops::inAppDraggedPath(e->mimeData(), e->source());
  if (!mine || path.isEmpty()) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  drops_->dropInAppPath(path);
}

QCoro::Task<void> WorkspaceScreen::importFile(QString path) {
  // The screen can be deleted while an await is pending, so self is tested after each one before
  // members are touched.
  QPointer<WorkspaceScreen> self(this);
  if (!novelOpen_ || !currentProject_) {
    showNotice(QStringLiteral("请先打开一本小说再导入文件"));
    co_return;
  }
  if (!views_.importDocument) {
    showNotice(QStringLiteral("导入失败: 这一版还不能把文件导入小说"));
    co_return;
  }
  try {
    auto importing = views_.importDocument(*this, path);
    const std::optional<ProjectDocument> doc = co_await std::move(importing);
    if (!self || !doc) co_return;
    auto opening = openDocument(*doc);
    co_await std::move(opening);
    if (!self) co_return;
    // Reached only once openDocument has finished; an exception from it skips these lines and ends
    // in a failure notice.
    currentDocument_ = *doc;
    currentTab_ = ProjectTab::writing;
    rebuild();
    showNotice(QStringLiteral("导入成功: ") + doc->title);
  } catch (const CodedError& e) {
    if (self) showNotice(QStringLiteral("导入失败: ") + e.message());
  } catch (const std::exception& e) {
    if (self) showNotice(QStringLiteral("导入失败: ") + QString::fromUtf8(e.what()));
  }
}

WorkspaceScreen* makeWorkspaceRoot(const WorkspaceServices& services, WorkspaceHostedViews views, QWidget* parent) {
  return new WorkspaceScreen(services, std::move(views), parent);
}

void WorkspaceScreen::setUpFileDrops() {
  dropOverlay_ = new DropOverlay(this);
  setAcceptDrops(true);
  WorkspaceFileDropInputs drops;
  drops.acceptsFileDrops = [this] { return acceptsFileDrops(); };
  drops.isTopPage = [this] {
    // A dialog over the window takes the page's place on top.
    for (const AppDialog* d : window()->findChildren<AppDialog*>())
      if (d->isVisible()) return false;
    return true;
  };
  drops.setDropHover = [this](bool h) { setDropHover(h); };
  drops.showNotice = [this](const QString& m) { showNotice(m); };
  drops.importFile = [this](QString path) { return importFile(std::move(path)); };
  // The callbacks hold a bare this, so drops_ must not outlive the screen.
  drops_ = std::make_unique<WorkspaceFileDrops>(std::move(drops));
}

}  // namespace pnd
