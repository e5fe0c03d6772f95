#pragma once
// The side bar of the workbench: a toolbar (search, refresh, sort order,
// project recycle bin), the file tree of the open novel and the account
// card at its foot. The workspace builds it with its inputs and hands it
// new ones when the open novel changes.
#include "core/enum_names.h"
#include "core/mutation_result.h"
#include "projects/store/project_document.h"
#include "projects/store/project_file_manager.h"
#include "projects/store/version_history_store.h"
#include "projects/ui/version_history_dialog.h"
#include "projects/workspace/project_file_tree.h"

#include <QAbstractScrollArea>
#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QMimeData;
class QToolButton;
class QTimer;

namespace pnd {

class PendingEditsStore;
class ProjectFilesSignal;
class SnackBar;

struct SidebarInputs {
  QString projectId;  // empty: no novel open
  QString rootPath;   // empty: no novel open
  std::function<void(const ProjectDocument&)> onOpenDocument;
  std::function<void()> onTreeLoaded;
  // The novel's documents after refreshing the index
  // (DocumentService::refreshIndex); unset or without a project id: none.
  std::function<QCoro::Task<MutationResult<QList<ProjectDocument>>>(QString rootPath, QString projectId)>
      loadDocuments;
  // The documents the novel was opened with (the workspace's session, just
  // listed from the index): the first tree shows with them at once instead
  // of after the index's refresh. Unset or empty: the tree waits for it.
  std::function<QList<ProjectDocument>(const QString& projectId)> knownDocuments;
  // Reloads follow its changes; may be null.
  ProjectFilesSignal* filesSignal = nullptr;
  // The account card under the tree, made by the composition root (the
  // account is a module above the novel's screens); unset: no card.
  std::function<QWidget*(QWidget* parent)> accountCard;
  // After an entry was moved inside the novel and the tree reloaded: the
  // entry's old and new full paths and the novel's documents now, so that
  // open tabs can follow the files.
  std::function<void(const QString& from, const QString& to, const QList<ProjectDocument>& documents)>
      onEntryMoved;
  // Around a move to the novel's trash (full path of the file or folder):
  // before it, what is typed but unsaved in the files under it lands; after
  // it, their tabs close, so no page is left on a file that is gone.
  std::function<QCoro::Task<void>(QString path)> beforeTrash;
  std::function<void(const QString& path)> onEntryTrashed;
  // Shows a file or folder in the file manager; none on success, else the
  // message to show. Unset: the reveal entries are disabled.
  std::function<std::optional<QString>(const QString& path)> reveal;
  // The files to import into the novel; unset: the system's file dialog.
  std::function<QStringList()> pickImportFiles;
  // "修改记录" on a file: the versions it is kept under, and how a version
  // goes back into it (through its open page, else the document service).
  // Unset: the entry is disabled.
  VersionHistoryStore versions;
  std::function<VersionRestore(const ProjectDocument& document)> versionRestoreFor;
  // The agent's edits that wait for review: a file one of them proposes
  // that is not on disk yet shows as waiting ("待确认"), and its row opens
  // that review. Either unset: no such rows.
  PendingEditsStore* pendingEdits = nullptr;
  std::function<void(const QString& relativePath)> onReviewPendingFile;
  int width = 0;  // 0: the style's side bar width
};

class FileTreeView;

class SidebarPanel : public QWidget {
  Q_OBJECT
 public:
  SidebarPanel(SidebarInputs inputs, QWidget* parent = nullptr);
  ~SidebarPanel() override;

  // The workspace hands another novel (or none): reload; the same novel
  // handed again changes nothing.
  void setProject(const QString& projectId, const QString& rootPath);
  // While the last novel is coming back at start, a bar without a novel
  // stays blank instead of saying that none is open.
  void setAwaitingProject(bool awaiting);
  // Starts a load; the last one to finish decides what is shown.
  QCoro::Task<void> reload();
  // Starts a load that nobody awaits (its failure goes to the crash log).
  void spawnReload();

  // The refresh, sort, search, trash and folder operations of the toolbar
  // and the tree, for the tests and the command palette.
  void setSearchOpen(bool open);
  void setQuery(const QString& text);
  void toggleSortOrder();
  void toggleFolder(const QString& relativePath);
  void activateRow(const QString& relativePath);
  QString suggestedNewFileName(const QString& folder) const;

  const QList<ProjectFileNode>& tree() const { return tree_; }
  const QList<ProjectDocument>& documents() const { return documents_; }
  const QList<FileTreeRow>& rows() const { return rows_; }
  // The files shown as waiting for review that are not on disk yet.
  const QSet<QString>& waitingFiles() const { return waiting_; }
  bool isWaitingFile(const QString& relativePath) const { return waiting_.contains(relativePath); }
  const QSet<QString>& expandedFolders() const { return expanded_; }
  bool isLoading() const { return loading_; }
  bool ascending() const { return ascending_; }
  bool searchOpen() const { return searchOpen_; }
  QString query() const { return query_; }
  QString lastToast() const { return lastToast_; }
  quint64 loadCount() const { return loadCount_; }
  FileTreeView* treeView() const { return view_; }
  QWidget* accountCard() const { return card_; }
  QLineEdit* searchField() const { return search_; }
  QToolButton* toolButton(const QString& key) const;
  // The context menu entries for a row (empty: empty space), as
  // (action id, text, enabled); "" marks a separator.
  struct MenuEntry {
    QString id;
    QString text;
    bool enabled = false;
  };
  QList<MenuEntry> menuEntriesFor(const std::optional<QString>& relativePath) const;
  void showContextMenu(const QPoint& globalPos, const std::optional<QString>& relativePath);
  void runMenuAction(const QString& id, const std::optional<QString>& relativePath);

  void showToast(const QString& message);
  void updateTrashButton();

  // Drag and drop inside the tree. A dragged row carries its relative path
  // under the tree's own type, with this panel's mark beside it, so that
  // neither the window's file drop nor another application ever takes it
  // for something to import, and plain text is never taken for a move.
  QMimeData* makeDragData(const QString& relativePath) const;
  // The dragged path of data made by this panel; empty for anything else.
  QString draggedPathOf(const QMimeData* data) const;
  // Where the dragged entry would land: the folder row under the point on
  // screen (left and top edges belong to a row, right and bottom edges do
  // not), the top level ("") over empty space, none where it cannot go.
  std::optional<QString> dropFolderAt(const QString& draggedPath, const QPointF& globalPos) const;
  const std::optional<QString>& dropTarget() const { return dropTarget_; }
  void setDropTarget(const std::optional<QString>& target);
  void clearDropTarget();
  // The row being dragged (painted at 40 %), none when no drag runs.
  const std::optional<QString>& draggedRow() const { return draggedRow_; }
  void setDraggedRow(const std::optional<QString>& relativePath);
  // The chip that follows the pointer: the row's icon and name.
  QPixmap dragChip(const ProjectFileNode& node) const;
  // A drop: the target again, the highlight cleared, then the move or the
  // notice that there is nowhere to go.
  QCoro::Task<void> moveByDrag(QString draggedPath, QPointF globalPos);
  // Moves an entry into a folder ("": the top level), opens that folder,
  // reloads and tells where it went. True when it moved.
  QCoro::Task<bool> moveEntry(QString relativePath, QString targetFolder);
  const ProjectFileManager& fileManager() const { return files_; }

  // The menu's file operations, each ending with a reload after success and
  // a notice after a failure. True when something changed on disk.
  QCoro::Task<bool> createEntry(QString targetFolder, bool folder);
  QCoro::Task<bool> renameEntry(QString relativePath);
  QCoro::Task<bool> trashEntry(QString relativePath);
  QCoro::Task<bool> importInto(QString targetFolder);
  // The file's "修改记录" dialog; tells when a version went back.
  QCoro::Task<void> openVersionHistory(QString relativePath);
  // The trash button: the novel's trash dialog; reloads when it changed.
  QCoro::Task<void> openProjectTrash();
  // The folder new and imported items go to for a menu opened on a row
  // (none: empty space).
  QString targetFolderFor(const std::optional<QString>& relativePath) const;

  static constexpr char kTreeDragMimeType[] = "application/x-pendraleth-tree-entry";
  static constexpr char kTreeDragOwnerMimeType[] = "application/x-pendraleth-tree-owner";

 Q_SIGNALS:
  // After every successful load.
  void treeLoaded();

 private:
  void rebuildRows();
  void updateToolbar();
  QToolButton* makeToolButton(const QString& key, const QString& tooltip);

  SidebarInputs inputs_;
  QList<ProjectFileNode> tree_;
  QList<ProjectDocument> documents_;
  // The tree as shown: the listing with the waiting new files put in.
  QList<ProjectFileNode> shown_;
  QSet<QString> waiting_;
  QList<FileTreeRow> rows_;
  QSet<QString> expanded_;
  QString query_;
  bool searchOpen_ = false;
  bool loading_ = true;
  bool awaitingProject_ = false;
  bool ascending_ = true;
  quint64 loadCount_ = 0;
  QString lastToast_;
  FileTreeView* view_ = nullptr;
  QWidget* card_ = nullptr;
  QLineEdit* search_ = nullptr;
  SnackBar* toast_ = nullptr;
  QHash<QString, QToolButton*> buttons_;
  QMetaObject::Connection signalConnection_;
  QMetaObject::Connection pendingConnection_;
  ProjectFileManager files_;
  std::optional<QString> dropTarget_;
  std::optional<QString> draggedRow_;
  QByteArray dragOwner_;
};

// The painted list of visible rows: 12 pixels of indent per level, an icon
// and the name on one line; 120 pixels of free space after the last row.
class FileTreeView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit FileTreeView(SidebarPanel* panel);
  static constexpr int kRowHeight = 28;
  static constexpr int kTailSpace = 120;
  void rowsChanged();
  // The row under a point of the viewport, or -1.
  int rowAt(const QPoint& viewportPos) const;
  int rowAt(const QPointF& viewportPos) const;
  QRect rowRect(int row) const;  // in viewport coordinates
  void setEmptyText(const QString& text) { emptyText_ = text; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void followDrag(QDragMoveEvent* e);
  void updateScrollBar();
  void startRowDrag(int row);
  SidebarPanel* panel_;
  QString emptyText_;
  int pressedRow_ = -1;
  QPoint pressPos_;
};

}  // namespace pnd
