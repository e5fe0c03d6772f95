// What a novel card does: open, change the cover, rename, move to the bin,
// show the folder in the file manager.
#include "library/ui/novel_library_screen.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "core/settings_service.h"
#include "core/text.h"
#include "library/cover_upload.h"
#include "library/shelf_texts.h"
#include "library/ui/book_cover.h"
#include "library/ui/cover_picker.h"
#include "library/ui/elided_label.h"
#include "library/ui/shelf_dialogs.h"
#include "projects/store/document_service.h"
#include "projects/store/project_directory.h"
#include "projects/store/project_paths.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/painters.h"
#include "shell/ui/workspace/window_frame.h"

#include <QContextMenuEvent>
#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>


namespace pnd {

namespace {

// A free coroutine, not a coroutine lambda: its by-value parameters are copied into the coroutine
// frame and stay valid across the suspension, while a lambda's captures would die with the
// std::function that held them. Either callback may be empty and is then skipped.
QCoro::Task<void> landAndCloseTab(std::function<QCoro::Task<void>()> flush, std::function<void(const QString&)> close,
                                  QString folder) {
  if (flush) {
    auto flushing = flush();
    co_await std::move(flushing);
  }
  // Runs only after the flush has been awaited, so the tab is still there while its chapters are
  // written.
  if (close) close(folder);
}

}  // namespace

// Picks the step that rename and moveToTrash hand on to run ahead of the folder change. The open
// novel gets the plain flush and keeps its tab, a novel in no tab gets an empty function, and a
// background one gets flush and close together. The lambda captures copies instead of `this`, so
// it does not depend on the screen staying alive.
std::function<QCoro::Task<void>()> NovelLibraryScreen::beforeMoving(const Project& project, bool current,
                                                                    bool inBackground) const {
  if (current) return in_.flushOpenChapters;
  if (!inBackground) return nullptr;
  // A background tab's chapters land, then the tab closes, so nothing of it
  // writes to the old folder once the novel has moved.
  return [flush = in_.flushOpenChapters, close = in_.closeBackgroundTab, folder = project.directoryPath] {
    return landAndCloseTab(flush, close, folder);
  };
}

// The project is taken by value so that the coroutine owns it, even if the card that asked is
// rebuilt meanwhile.
QCoro::Task<void> NovelLibraryScreen::openProject(Project project) {
  if (isCurrent(project)) {
    // "回到写作" and a tap on the open novel's card go back to its
    // workbench; the message stays for the shelf shown again later.
    showMessage(QStringLiteral("「") + project.name + QStringLiteral("」已经打开了"));
    if (in_.showWorkbench) in_.showWorkbench();
    co_return;
  }
  if (in_.openNovel) in_.openNovel(project.directoryPath);
}

// Dispatches a card's menu choice. The three steps that show a dialog are awaited, so this task
// ends when they do; revealing and exporting are plain calls.
QCoro::Task<void> NovelLibraryScreen::runAction(Project project, ProjectCardAction action) {
  switch (action) {
    case ProjectCardAction::changeCover: {
      auto changing = changeCover(project);
      co_await std::move(changing);
      break;
    }
    case ProjectCardAction::rename: {
      auto renaming = rename(project);
      co_await std::move(renaming);
      break;
    }
    case ProjectCardAction::moveToTrash: {
      auto moving = moveToTrash(project);
      co_await std::move(moving);
      break;
    }
    case ProjectCardAction::revealInExplorer: reveal(project); break;
    case ProjectCardAction::export_:
      // exportCurrent takes no novel, it exports whichever is open, so without the isCurrent test
      // a card could export a different book from its own.
      if (isCurrent(project) && in_.exportCurrent) in_.exportCurrent();
      break;
  }
}

// Shows the picker, lets the cover store carry out the choice, then puts the resulting cover in
// covers_ and redraws without a reload. `self` is tested after every wait because the screen can
// be destroyed in the meantime. Each early return leaves covers_ and the shelf as they were.
QCoro::Task<void> NovelLibraryScreen::changeCover(Project project) {
  QPointer<NovelLibraryScreen> self(this);
  const ProjectCover current = coverOf(project);
  auto picking = showCoverPicker(this, current, project.name);
  const std::optional<CoverPickerResult> picked = co_await std::move(picking);
  if (!self || !picked) co_return;
  const QString title = project.name;
  switch (picked->kind) {
    case CoverPickerResult::Kind::preset: {
      auto setting = in_.covers->setPreset(project.directoryPath, picked->presetId);
      auto set = co_await std::move(setting);
      if (!self) co_return;
      if (const auto* e = set.errorOrNull()) {
        showMessage(e->message());
        co_return;
      }
      covers_[project.id] = set.value();
      showMessage(QStringLiteral("「") + title + QStringLiteral("」换上了「") + set.value().preset.label + QStringLiteral("」封面"));
      break;
    }
    case CoverPickerResult::Kind::automatic: {
      auto resetting = in_.covers->resetToAutomatic(project.directoryPath, project.name);
      ProjectCover cover = co_await std::move(resetting);
      if (!self) co_return;
      covers_[project.id] = cover;
      showMessage(QStringLiteral("「") + title + QStringLiteral("」改回自动封面了"));
      break;
    }
    case CoverPickerResult::Kind::upload: {
      if (!in_.pickCoverImage) {
        showMessage(QStringLiteral("这台机器上没有文件选择器"));
        co_return;
      }
      const std::optional<QString> source = in_.pickCoverImage(this);
      // pickCoverImage is not awaited, yet `self` is tested again: a file dialog can run its own
      // event loop, in which the screen may be destroyed.
      if (!self || !source) co_return;
      auto uploading = uploadCoverChecked(*in_.covers, project.directoryPath, *source, project.name);
      const CoverUploadResult result = co_await std::move(uploading);
      // Cancelling ends silently and is tested first; only a result that is neither cancelled nor
      // holds a cover shows its message.
      if (!self || result.cancelled) co_return;
      if (!result.cover) {
        showMessage(result.message);
        co_return;
      }
      covers_[project.id] = *result.cover;
      showMessage(QStringLiteral("「") + title + QStringLiteral("」换上新封面了"));
      break;
    }
  }
  // Both draw through coverOf, which reads covers_, so they come after the map has its new entry.
  buildBanner();
  buildShelf();
}

// Asks for a name, renames the folder once the open chapters are flushed, then reloads the shelf.
QCoro::Task<void> NovelLibraryScreen::rename(Project project) {
  QPointer<NovelLibraryScreen> self(this);
  auto asking = askNovelName(project.name, this);
  const std::optional<QString> entered = co_await std::move(asking);
  if (!self || !entered) co_return;
  // Both flags are taken before the move: they compare folder paths, and afterwards
  // project.directoryPath still names the old folder.
  const bool wasCurrent = isCurrent(project);
  const bool inBackground = !wasCurrent && inBackgroundTab(project);
  const QString name = *entered;
  auto renaming = renameNovelAfterFlush(in_.shelf, project.directoryPath, name, beforeMoving(project, wasCurrent, inBackground));
  const MutationResult<QString> renamed = co_await std::move(renaming);
  if (!self) co_return;
  if (const auto* e = renamed.errorOrNull()) {
    showMessage(QStringLiteral("改名失败：") + e->message());
    co_return;
  }
  // The open novel is opened again from the path the rename returned. The callback runs code
  // outside the screen, hence another test of `self` after it.
  if (wasCurrent && in_.openNovel) in_.openNovel(renamed.value());
  if (!self) co_return;
  auto reloading = reloadNow();
  co_await std::move(reloading);
  if (!self) co_return;
  // Shown after the reload, so this is the text left in the message label.
  showMessage(QStringLiteral("已改名为「") + trimmed(name) + QStringLiteral("」"));
}

// Same course as rename, with a confirmation in place of the name: flush, move, reload, message.
QCoro::Task<void> NovelLibraryScreen::moveToTrash(Project project) {
  QPointer<NovelLibraryScreen> self(this);
  auto asking = askConfirm(novelTrashConfirm(project.name, in_.worksFolder(), QStringLiteral("library-trash-confirm"),
                                             QStringLiteral("library-trash-cancel")),
                           this);
  const bool confirmed = co_await std::move(asking);
  if (!self || !confirmed) co_return;
  const bool wasCurrent = isCurrent(project);
  const bool inBackground = !wasCurrent && inBackgroundTab(project);
  auto moving = moveNovelToRecycleBinAfterFlush(in_.shelf, project.directoryPath, in_.worksFolder(),
                                                beforeMoving(project, wasCurrent, inBackground));
  const MutationResult<QString> moved = co_await std::move(moving);
  if (!self) co_return;
  if (const auto* e = moved.errorOrNull()) {
    showMessage(QStringLiteral("移到回收站失败：") + e->message());
    co_return;
  }

  auto reloading = reloadNow();
  co_await std::move(reloading);
  if (!self) co_return;
  showMessage(QStringLiteral("「") + project.name + QStringLiteral("」已移到回收站（在小说列表的回收站里可以还原或彻底删除）"));
  // Kept for last: nothing of the screen is touched after it, so the callback is free to replace
  // or close the screen.
  if (wasCurrent && in_.afterCurrentNovelTrashed) in_.afterCurrentNovelTrashed();
}

// Without the callback no novel counts as being in a background tab, and beforeMoving then has no
// tab to close.
bool NovelLibraryScreen::inBackgroundTab(const Project& project) const {
  return in_.openInBackgroundTab && in_.openInBackgroundTab(project.directoryPath);
}

// revealProjectPath returns a message only when something went wrong; success leaves the current
// message alone.
void NovelLibraryScreen::reveal(const Project& project) {
  if (const auto error = revealProjectPath(in_.reveal, project.directoryPath)) showMessage(*error);
}

}  // namespace pnd
