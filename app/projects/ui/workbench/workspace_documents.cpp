// The workspace's document tabs: opening, activating and closing chapters, following
// moved files, missing files and the editor pages of the open tabs.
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


// Drops all tabs and the current project and document before the rebuild, so the rebuild sees one
// consistent empty state. The signal comes last, when listeners can already read that state. With
// no tab and no current document, syncEditors has no editor to keep.
void WorkspaceScreen::closeAllDocuments() {
  documentTabs_.clear();
  novelOpen_ = false;
  currentProject_.reset();
  currentDocument_.reset();
  rebuild();
  Q_EMIT currentProjectChanged();
}

// The workspace must accept the document before a tab opens: on a refusal the writer gets the
// message and the tabs stay unchanged. Without a workspace the tab opens directly.
QCoro::Task<void> WorkspaceScreen::openDocument(ProjectDocument document) {
  // The screen may be destroyed during an await, so members are touched afterwards only once this
  // pointer has been checked.
  QPointer<WorkspaceScreen> self(this);
  if (s_.workspace) {
    auto selecting = s_.workspace->selectDocument(document);
    const VoidResult r = co_await std::move(selecting);
    if (!self) co_return;
    if (const auto* e = r.errorOrNull()) {
      showNotice(e->message());
      co_return;
    }
  }
  documentTabs_.openOrActivate(document);
}

QCoro::Task<void> WorkspaceScreen::activateDocumentTab(int index) {
  QPointer<WorkspaceScreen> self(this);
  const auto docs = documentTabs_.documents();
  if (index < 0 || index >= docs.size()) co_return;
  // Copied by value: the tab list can change while the search and the dialog are awaited, and the
  // title and id are still needed afterwards.
  const ProjectDocument doc = docs[index];
  if (!documentTabs_.containsId(doc.id)) {
    documentTabs_.select(index);
    co_return;
  }
  auto finding = findFollowCandidate(doc);
  const std::optional<ProjectDocument> candidate = co_await std::move(finding);
  if (!self) co_return;
  // missingDocumentAnswer, when set, answers in place of the dialog.
  auto asking = missingDocumentAnswer ? missingDocumentAnswer(doc, candidate) : askMissingDocument(doc, candidate, this);
  const std::optional<MissingDocumentAnswer> answer = co_await std::move(asking);
  if (!self) co_return;
  // The index from the call may be stale after the dialog, so the tab is looked up again by id. If
  // it was closed meanwhile, the answer is dropped. Keeping the tab and dismissing the dialog
  // match neither branch below and change nothing.
  const int at = documentTabs_.indexOf(doc.id);
  if (at < 0) co_return;
  if (answer == MissingDocumentAnswer::close) {
    auto closing = closeDocumentTab(at);
    co_await std::move(closing);
    if (!self) co_return;
    showNotice(QStringLiteral("已关闭标签「") + doc.title + QStringLiteral("」。"));
  } else if (answer == MissingDocumentAnswer::follow && candidate) {
    // The same editor moves to the candidate's id, so its text is not reloaded. This must precede
    // the rebuild, because syncEditors closes an editor whose id belongs to neither a tab nor the
    // current document.
    if (ChapterEditorView* ed = editorById_.take(doc.id)) {
      ed->retarget(*candidate);
      editorById_.insert(candidate->id, ed);
    }
    documentTabs_.replaceAt(at, *candidate);
    if (s_.workspace) {
      auto selecting = s_.workspace->selectDocument(*candidate);
      const VoidResult r = co_await std::move(selecting);
      if (!self) co_return;
      // Unlike openDocument, a refusal here is only logged and the tab still follows the file.
      if (const auto* e = r.errorOrNull()) logLine(workbench::kLogPrefix, QStringLiteral("选中文档没记上：") + e->message());
    }
    currentDocument_ = *candidate;
    currentTab_ = ProjectTab::writing;
    rebuild();
  }
}

// Closes the tab and completes at once. Completion does not mean the text is saved: the editor's
// closeTab runs separately, started by syncEditors. An index outside the list is ignored.
QCoro::Task<void> WorkspaceScreen::closeDocumentTab(int index) {
  const auto docs = documentTabs_.documents();
  if (index < 0 || index >= docs.size()) co_return;
  const QString id = docs[index].id;
  documentTabs_.closeAt(index);  // the editor is released by syncEditors
  co_return;
}

// Closes the tabs of a file or of everything inside a folder. An empty path must return early, as
// the prefix test would then be a bare slash and match every absolute path.
void WorkspaceScreen::closeTabsUnder(const QString& path) {
  if (path.isEmpty()) return;
  const QList<ProjectDocument> open = documentTabs_.documents();
  // Runs from the end so that closing a tab does not shift the indexes still to come: closing 3
  // leaves 1 where it was.
  for (int i = int(open.size()) - 1; i >= 0; --i) {
    const QString& f = open[i].filePath;
    // The added slash keeps a folder apart from its longer namesakes: a/vol1 covers a/vol1/x but
    // not a/vol10/x.
    if (samePath(f, path) || f.startsWith(path + u'/'))
      spawnGuarded(closeDocumentTab(i), QStringLiteral("close trashed document tab"));
  }
}

// Points open tabs at their new files after a file or folder has moved from one path to another.
// documents must already list the files at their new paths; a tab whose target is not in it stays
// as it is.
void WorkspaceScreen::followMovedEntry(const QString& from, const QString& to,
                                       const QList<ProjectDocument>& documents) {
  if (from.isEmpty() || to.isEmpty()) return;
  const QList<ProjectDocument> open = documentTabs_.documents();
  std::optional<ProjectDocument> newCurrent;
  for (int i = 0; i < open.size(); ++i) {
    const ProjectDocument& d = open[i];
    QString rest;
    if (samePath(d.filePath, from)) rest.clear();
    else if (d.filePath.startsWith(from + u'/')) rest = d.filePath.mid(from.size());
    else continue;
    // When a folder moves from n/a to n/b, the tab n/a/1.md has the rest /1.md and the target
    // n/b/1.md. For a moved file the rest is empty and the target is the new path itself.
    const QString target = to + rest;
    const auto found = std::find_if(documents.begin(), documents.end(),
                                    [&](const ProjectDocument& x) { return samePath(x.filePath, target); });
    if (found == documents.end()) continue;
    // The editor keeps its unsaved text and saves to the new place.
    if (ChapterEditorView* ed = editorById_.take(d.id)) {
      ed->retarget(*found);
      editorById_.insert(found->id, ed);
    }
    // Replacing in place keeps the number and order of tabs, so i still fits the copied list.
    documentTabs_.replaceAt(i, *found);
    if (currentDocument_ && currentDocument_->id == d.id) newCurrent = *found;
  }
  // Without a move of the current document there is nothing to select or record, and no rebuild is
  // made here.
  if (!newCurrent) return;
  currentDocument_ = newCurrent;
  if (s_.workspace) {
    // Recorded in the session; a refusal is only logged.
    auto record = [](WorkspaceController* ws, ProjectDocument doc) -> QCoro::Task<void> {
      auto selecting = ws->selectDocument(std::move(doc));
      const VoidResult r = co_await std::move(selecting);
      if (const auto* e = r.errorOrNull()) logLine(workbench::kLogPrefix, QStringLiteral("选中文档没记上：") + e->message());
    };
    // The lambda captures nothing and takes its values as parameters: those live in the
    // coroutine's frame, while captures would go with the lambda object at the first suspension.
    spawnGuarded(record(s_.workspace, *newCurrent), QStringLiteral("select moved document"));
  }
  rebuild();
}

QList<ProjectDocument> WorkspaceScreen::checkMissingTabFiles() {
  if (documentTabs_.documents().isEmpty()) return {};
  // A tab counts as present only when its path is set and names a regular file; a folder of that
  // name does not count.
  return documentTabs_.refreshMissing(
      [](const ProjectDocument& d) { return !d.filePath.isEmpty() && QFileInfo(d.filePath).isFile(); });
}

// Looks for the one file in the current project with the same base name as the missing document.
// The index is refreshed first so that a recently moved file can be found. After the await only
// local values are used, so no check that the screen still exists is needed.
QCoro::Task<std::optional<ProjectDocument>> WorkspaceScreen::findFollowCandidate(ProjectDocument missing) {
  if (!currentProject_ || !s_.documents) co_return std::nullopt;
  const Project project = *currentProject_;
  const QString name = baseNameOf(missing.filePath);
  auto refreshing = s_.documents->refreshIndex(project.directoryPath, project.id);
  auto listed = co_await std::move(refreshing);
  if (listed.isFailure()) co_return std::nullopt;
  std::optional<ProjectDocument> found;
  int count = 0;
  for (const ProjectDocument& d : listed.value())
    if (baseNameOf(d.filePath) == name) {
      ++count;
      found = d;
    }
  // Two files named 1.md in different folders give a count of 2, and guessing between them could
  // attach the tab to the wrong chapter, so no candidate is offered.
  if (count != 1) co_return std::nullopt;
  co_return found;
}

// ---- editors ----------------------------------------------------------------------

ChapterEditorView* WorkspaceScreen::editorFor(const QString& documentId) const {
  return editorById_.value(documentId, nullptr);
}

// Brings the editor pages in line with the tabs: editors no longer wanted are closed, then the
// current document's editor is shown, being created on first use. Editors of other open tabs are
// kept, so their unsaved text survives a tab switch.
void WorkspaceScreen::syncEditors() {
  QSet<QString> keep;
  for (const ProjectDocument& d : documentTabs_.documents()) keep.insert(d.id);
  // The current document may come from a fallback without a tab of its own; its editor must be
  // kept as well.
  if (currentDocument_) keep.insert(currentDocument_->id);
  // Editors whose tab went away save (or rescue) their text, then leave.
  for (auto it = editorById_.begin(); it != editorById_.end();) {
    if (keep.contains(it.key())) {
      ++it;
      continue;
    }
    ChapterEditorView* ed = it.value();
    // Taken out of the map before its closing starts, so reopening the chapter meanwhile makes a
    // new editor and does not reuse the one on its way out.
    it = editorById_.erase(it);
    editors_->removeWidget(ed);
    ed->hide();
    // The editor is still a child of the stack and can be destroyed with the screen while it
    // saves. The guarded pointer is therefore tested before the start and again before the
    // deletion, which waits until closeTab has ended.
    auto closing = [](QPointer<ChapterEditorView> editor) -> QCoro::Task<void> {
      if (!editor) co_return;
      auto t = editor->closeTab();
      co_await std::move(t);
      if (editor) editor->deleteLater();
    };
    spawnGuarded(closing(QPointer<ChapterEditorView>(ed)), QStringLiteral("close editor"));
  }
  // Without a page factory (a screen built without the chapter editor)
  // the writing area keeps its placeholder.
  if (!currentDocument_ || !s_.documents || !views_.chapterEditor) {
    editors_->setCurrentIndex(0);
    return;
  }
  ChapterEditorView* ed = editorById_.value(currentDocument_->id, nullptr);
  if (!ed) {
    ChapterEditorInputs in;
    in.documents = s_.documents;
    in.document = *currentDocument_;
    in.bus = bus_;
    if (currentProject_) {
      in.projectId = currentProject_->id;
      in.projectRoot = currentProject_->directoryPath;
    }
    in.pendingEdits = s_.pendingEdits;
    ed = views_.chapterEditor(in, editors_);
    QPointer<WorkspaceScreen> self(this);
    // The guarded pointer lets a late notice arrive when the screen is gone; it is then written to
    // the log.
    ed->setNoticeSink([self](const QString& m) {
      if (self) self->showNotice(m);
      else logLine(workbench::kLogPrefix, m);
    });
    ed->setIsCurrent([self, ed] { return self && self->editors_->currentWidget() == ed; });
    editors_->addWidget(ed);
    // Filed under the document's id, the key by which later calls find the editor again or release
    // it.
    editorById_.insert(currentDocument_->id, ed);
  }
  editors_->setCurrentWidget(ed);
}

// ---- file drops ------------------------------------------------------------------

void WorkspaceScreen::onDocumentTabsChanged(std::optional<ProjectDocument> fallback) {
  const std::optional<ProjectDocument> active = documentTabs_.activeDocument();
  // The active tab wins; the fallback is used only when no tab is active. With neither, the
  // current document becomes empty and the section on show is left alone.
  const std::optional<ProjectDocument> doc = active ? active : fallback;
  currentDocument_ = doc;
  if (doc) currentTab_ = ProjectTab::writing;
  rebuild();
  Q_EMIT currentDocumentChanged();
  if (!s_.workspace) return;
  if (doc) {
    QPointer<WorkspaceScreen> self(this);
    auto selecting = [](WorkspaceController* ws, ProjectDocument d, QPointer<WorkspaceScreen> screen) -> QCoro::Task<void> {
      auto t = ws->selectDocument(d);
      const VoidResult r = co_await std::move(t);
      // A refusal (another novel's document) is reported, not thrown.
      if (const auto* e = r.errorOrNull())
        logLine(workbench::kLogPrefix, QStringLiteral("选中文档没记上：") + e->message());
    };
    // Both recordings are started without waiting, so the page on screen does not depend on the
    // workspace's answer.
    spawnGuarded(selecting(s_.workspace, *doc, self), QStringLiteral("select document"));
  }
  std::optional<QString> activeId;
  // Only a real active tab is recorded as active. A fallback document is shown and selected, but
  // it is not passed on as the active id.
  if (active) activeId = active->id;
  spawnGuarded(s_.workspace->replaceDocuments(documentTabs_.documents(), activeId),
               QStringLiteral("record open documents"));
}

}  // namespace pnd
