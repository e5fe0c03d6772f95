/*
 * Shows a novel's folder as a tree and turns clicks, menu commands and row drags into file
 * operations. A reload lists the folder on a worker thread, fetches the documents and stores both;
 * rebuildRows then derives the visible rows from the tree, the search text, the open folders and
 * the files awaiting review. The view paints those rows and hands pointer events back to the
 * panel. Operations that changed the disk are followed by a reload. Rows point to nodes of shown_,
 * so whoever replaces shown_ must recompute rows_ at once. The coroutines hold a QPointer, since
 * the panel can go away during an await.
 */
#include "projects/ui/sidebar_panel.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/project_files_signal.h"
#include "shell/ui/file_pickers.h"
#include "projects/store/novel_layout.h"
#include "projects/store/text_import.h"
#include "projects/ui/project_trash_dialog.h"
#include "projects/ui/tree_dialogs.h"
#include "shell/ui/workspace/window_frame.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUuid>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <cmath>

namespace pnd {

namespace {

// What the worker thread hands back: with a non-empty error the folder was not listed and the tree
// is empty.
struct LoadedTree {
  QList<ProjectFileNode> tree;
  QString error;
};

// Makes sure the two standard folders exist, then lists the novel folder.
LoadedTree loadTreeBlocking(const QString& root, bool ascending) {
  // Runs on a worker thread, so it works on its arguments and touches no widget. A plain file
  // standing where a standard folder belongs makes mkpath fail; the first such failure ends the
  // load with an error. mkpath also makes missing parents, so a novel folder that is gone is
  // created again here.
  LoadedTree out;
  for (const QString& name : {layout::materialsFolder(), layout::chaptersFolder()}) {
    const QString folder = QDir(root).filePath(name);
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
      out.error = QStringLiteral("建不了文件夹 ") + folder;
      return out;
    }
  }
  out.tree = copySortedFileTree(listProjectFiles(root), ascending);
  return out;
}

const QString kWaitingMark = QStringLiteral("待确认");
const QString kTrashTip = QStringLiteral("回收站（删掉的文件可以还原）");
const QString kSortUpTip = QStringLiteral("按名称正序（第1章 → 第10章），点一下倒序");
const QString kSortDownTip = QStringLiteral("按名称倒序（第10章 → 第1章），点一下正序");

void paintFolderIcon(QPainter& p, const QRectF& r, QRgb color, bool open) {
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(color));
  QPainterPath path;
  path.addRoundedRect(QRectF(r.left(), r.top() + 2, r.width() * 0.45, 3), 1, 1);
  path.addRoundedRect(QRectF(r.left(), r.top() + 4, r.width(), r.height() - 6), 1.5, 1.5);
  p.drawPath(path);
  if (open) {
    p.setBrush(qcolor(withAlpha(0xFFFFFFFF, 0.45)));
    p.drawRect(QRectF(r.left() + 2, r.top() + 7, r.width() - 4, 1.5));
  }
}

void paintNoteIcon(QPainter& p, const QRectF& r, QRgb color) {
  p.setPen(QPen(qcolor(color), 1.2));
  p.setBrush(Qt::NoBrush);
  const QRectF page(r.left() + 2, r.top() + 1, r.width() - 4, r.height() - 2);
  p.drawRoundedRect(page, 1.5, 1.5);
  for (int i = 0; i < 3; ++i) {
    // Both callers pass a box 14 high, which makes the page 12 high with its lines at 4, 7 and 10
    // from the top.
    const double y = page.top() + 4 + i * 3;
    p.drawLine(QPointF(page.left() + 2.5, y), QPointF(page.right() - 2.5, y));
  }
}


}  // namespace

SidebarPanel::SidebarPanel(SidebarInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("sidebar"));
  // A plain QWidget subclass does not paint the background and border of its style sheet without
  // this attribute.
  setAttribute(Qt::WA_StyledBackground, true);
  // The two folders every novel has start open.
  expanded_ = {layout::materialsFolder(), layout::chaptersFolder()};
  // A fresh id for each panel. draggedPathOf compares it, so rows dragged from another panel or
  // another running instance are not taken.
  dragOwner_ = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  const AppPalette pal = AppPalette::of(this);
  // A width of 0 or less counts as none given, and the palette's side bar width is used instead.
  const int width = inputs_.width > 0 ? inputs_.width : int(pal.metrics().sideBarWidth());
  // The workspace narrows the bar towards its smallest drag width to keep a
  // chapter readable beside it: the bar follows the slot it is given, never
  // running on under the chapter.
  setMinimumWidth(std::min(width, int(180 + pal.metrics().sideBarExtra)));
  resize(width, height());

  auto* column = new QVBoxLayout(this);
  // The 1 on the right keeps the children off the border line that the style sheet draws there.
  column->setContentsMargins(0, 0, 1, 0);
  column->setSpacing(0);

  auto* toolbar = new QWidget(this);
  auto* bar = new QHBoxLayout(toolbar);
  bar->setContentsMargins(8, 6, 8, 6);
  bar->setSpacing(2);
  QToolButton* searchBtn = makeToolButton(QStringLiteral("sidebar-search"), QStringLiteral("按名字搜索"));
  connect(searchBtn, &QToolButton::clicked, this, [this] { setSearchOpen(!searchOpen_); });
  QToolButton* refreshBtn = makeToolButton(QStringLiteral("sidebar-refresh"), QStringLiteral("刷新文件目录"));
  connect(refreshBtn, &QToolButton::clicked, this, [this] { spawnReload(); });
  QToolButton* sortBtn = makeToolButton(QStringLiteral("sidebar-sort"), kSortUpTip);
  connect(sortBtn, &QToolButton::clicked, this, &SidebarPanel::toggleSortOrder);
  QToolButton* trashBtn = makeToolButton(QStringLiteral("sidebar-trash"), kTrashTip);
  connect(trashBtn, &QToolButton::clicked, this,
          [this] { spawnGuarded(openProjectTrash(), QStringLiteral("open project trash")); });
  for (QToolButton* b : {searchBtn, refreshBtn, sortBtn, trashBtn}) bar->addWidget(b);
  search_ = new QLineEdit(toolbar);
  search_->setObjectName(QStringLiteral("sidebar-search-field"));
  search_->setPlaceholderText(QStringLiteral("搜名字…"));
  search_->setVisible(false);
  connect(search_, &QLineEdit::textChanged, this, &SidebarPanel::setQuery);
  bar->addWidget(search_, 1);
  bar->addStretch(0);
  column->addWidget(toolbar);

  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  column->addWidget(divider);

  view_ = new FileTreeView(this);
  column->addWidget(view_, 1);

  if (inputs_.accountCard) {
    auto* cardHolder = new QWidget(this);
    auto* cardBox = new QVBoxLayout(cardHolder);
    cardBox->setContentsMargins(4, 4, 4, 4);
    // The factory gets the holder as the parent for its card. It may return null, and then the
    // holder stays empty.
    card_ = inputs_.accountCard(cardHolder);
    if (card_) cardBox->addWidget(card_);
    column->addWidget(cardHolder);
  }

  // Over the tree, clear of the toolbar and the account card.
  toast_ = new SnackBar(this);
  toast_->setObjectName(QStringLiteral("sidebar-toast"));
  // Passed as a function, because the tree has no final geometry until the layout has run.
  toast_->setArea([this] { return view_->geometry(); });

  // The signal and the store of pending edits are both optional. Their connection handles are kept
  // for the destructor to cut.
  if (inputs_.filesSignal) {
    signalConnection_ = connect(inputs_.filesSignal, &ProjectFilesSignal::changed, this, [this] { spawnReload(); });
  }
  if (inputs_.pendingEdits)
    pendingConnection_ = connect(inputs_.pendingEdits, &PendingEditsStore::changed, this, [this] { rebuildRows(); });
  // The panel's own sheets carry colours: they follow a live theme switch.
  updateTrashButton();
  followTheme(this, [this, divider] {
    const AppPalette p = AppPalette::of(this);
    setSheetIfChanged(this, QStringLiteral("#sidebar { background: %1; border-right: 1px solid %2; }")
                                .arg(cssColor(p.baseColor()), cssColor(withAlpha(p.textPrimary, 0.2))));
    setSheetIfChanged(divider, QStringLiteral("background: %1;").arg(cssColor(withAlpha(p.border, 0.6))));
    updateToolbar();
    view_->viewport()->update();
  });
  // Gives the view its rows and its empty text before the listing arrives.
  rebuildRows();
  spawnReload();
}

// Cut by hand, because QObject drops connections only in its own destructor, after this class's
// members are already destroyed. A handle that was not set refers to no connection, so
// disconnecting it has no effect.
SidebarPanel::~SidebarPanel() {
  disconnect(signalConnection_);
  disconnect(pendingConnection_);
}

// Registers the button under its object name. updateToolbar and updateTrashButton look the buttons
// up by the same keys and use the result without a null check, so all four must be made before
// either runs.
QToolButton* SidebarPanel::makeToolButton(const QString& key, const QString& tooltip) {
  auto* b = new QToolButton(this);
  b->setObjectName(key);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setIconSize(QSize(18, 18));
  // Small plain icons, so the search field beside them keeps room to type in.
  b->setProperty("pndRole", QStringLiteral("icon"));
  b->setFixedSize(30, 30);
  buttons_.insert(key, b);
  return b;
}

// An unknown key gives null.
QToolButton* SidebarPanel::toolButton(const QString& key) const { return buttons_.value(key); }

// Brings tooltips, icons and the checked state in line with ascending_ and searchOpen_. Icons are
// pixmaps in fixed colours, so this has to run after a change of theme as well as after a change
// of those two fields.
void SidebarPanel::updateToolbar() {
  QToolButton* sort = buttons_.value(QStringLiteral("sidebar-sort"));
  sort->setToolTip(ascending_ ? kSortUpTip : kSortDownTip);
  QToolButton* searchBtn = buttons_.value(QStringLiteral("sidebar-search"));
  searchBtn->setCheckable(true);
  searchBtn->setChecked(searchOpen_);
  // Drawn in the palette's colours; the search is in the accent while open.
  const AppPalette pal = AppPalette::of(this);
  const QColor quiet = qcolor(pal.textSecondary);
  const qreal dpr = devicePixelRatioF();
  searchBtn->setIcon(glyphIcon(Glyph::search, searchOpen_ ? qcolor(pal.accent) : quiet, 18, dpr));
  buttons_.value(QStringLiteral("sidebar-refresh"))->setIcon(glyphIcon(Glyph::refresh, quiet, 18, dpr));
  sort->setIcon(glyphIcon(ascending_ ? Glyph::arrowUp : Glyph::arrowDown, quiet, 18, dpr));
  buttons_.value(QStringLiteral("sidebar-trash"))->setIcon(glyphIcon(Glyph::trash, quiet, 18, dpr));
}

void SidebarPanel::setProject(const QString& projectId, const QString& rootPath) {
  // The same novel handed again (a rebuild of the workspace) keeps the tree;
  // its folder moving (a renamed novel) counts as another one.
  const bool another = projectId != inputs_.projectId || rootPath != inputs_.rootPath;
  // Stored before the reload starts: reload() copies both values at its beginning and later
  // compares the folder with the one stored here, which makes a load for the former folder stale.
  inputs_.projectId = projectId;
  inputs_.rootPath = rootPath;
  updateTrashButton();
  if (another) spawnReload();
}

// Changes just the text of an empty tree: while a novel is awaited the area stays blank instead of
// saying that none is open.
void SidebarPanel::setAwaitingProject(bool awaiting) {
  if (awaiting == awaitingProject_) return;
  awaitingProject_ = awaiting;
  rebuildRows();
}

void SidebarPanel::updateTrashButton() {
  // Without a novel the button says to open one; with one it opens the
  // novel's trash.
  QToolButton* trash = buttons_.value(QStringLiteral("sidebar-trash"));
  trash->setEnabled(true);
  trash->setToolTip(kTrashTip);
  trash->setCursor(Qt::ArrowCursor);
}

void SidebarPanel::spawnReload() { spawnGuarded(reload(), QStringLiteral("reload file tree")); }

// Works in two stages, the listing on a worker thread and then the documents, and takes both over
// together at the end. Folder and project id are copied first because setProject may change them
// during an await. A failure keeps the former tree and shows a toast; a result for a folder that
// is no longer open is dropped.
QCoro::Task<void> SidebarPanel::reload() {
  QPointer<SidebarPanel> self(this);
  const QString root = inputs_.rootPath;
  const QString projectId = inputs_.projectId;
  if (root.isEmpty()) {
    // No folder means no novel: everything is cleared at once, and neither onTreeLoaded nor
    // treeLoaded reports it.
    loading_ = false;
    tree_.clear();
    documents_.clear();
    rebuildRows();
    co_return;
  }
  loading_ = true;
  // A repaint is enough here: while loading_ is set the view draws an arc in place of the rows.
  view_->viewport()->update();
  const bool ascending = ascending_;
  // The lambda captures copies and not `this`, so the worker does not depend on the panel living
  // on.
  QFuture<LoadedTree> listing = QtConcurrent::run([root, ascending] { return loadTreeBlocking(root, ascending); });
  LoadedTree loaded = co_await listing;
  if (!self) co_return;
  QString error = loaded.error;
  // The listing in the order shown now (the writer may have flipped it meanwhile).
  const auto inShownOrder = [&](QList<ProjectFileNode> tree) -> QList<ProjectFileNode> {
    // ascending_ is read at the moment of the call, so a flip during either await is caught;
    // `ascending` is the order the worker used.
    return ascending_ != ascending ? copySortedFileTree(tree, ascending_) : tree;
  };
  // Until a load has run through, documents already known to the caller let the tree appear while
  // loadDocuments is still working. The folder is compared again because the novel may have
  // changed during the listing.
  if (error.isEmpty() && loadCount_ == 0 && inputs_.rootPath == root && inputs_.knownDocuments && !projectId.isEmpty())
    if (QList<ProjectDocument> known = inputs_.knownDocuments(projectId); !known.isEmpty()) {
      // Passes a copy, since the same listing is used again once the documents have arrived.
      tree_ = inShownOrder(loaded.tree);
      documents_ = std::move(known);
      loading_ = false;
      rebuildRows();
    }
  QList<ProjectDocument> docs;
  if (error.isEmpty() && !projectId.isEmpty() && inputs_.loadDocuments) {
    try {
      auto fetching = inputs_.loadDocuments(root, projectId);
      MutationResult<QList<ProjectDocument>> result = co_await std::move(fetching);
      if (!self) co_return;
      if (const auto* e = result.errorOrNull()) {
        error = e->message();
      } else {
        docs = *result.valueOrNull();
      }
    } catch (const std::exception& e) {
      // The exception can come out of the await as well, when the panel may be gone, so `self` is
      // tested before going on.
      if (!self) co_return;
      error = QString::fromUtf8(e.what());
    }
  }
  // A load for a folder that is no longer the open one changes nothing.
  if (inputs_.rootPath != root) co_return;
  if (!error.isEmpty()) {
    // The tree shown before stays.
    loading_ = false;
    rebuildRows();
    showToast(QStringLiteral("读取项目文件夹失败：") + error);
    co_return;
  }
  tree_ = inShownOrder(std::move(loaded.tree));
  // Folders renamed, moved or deleted outside leave no stale open entry.
  const QSet<QString> present = allTreePaths(tree_);
  // erase returns the entry after the removed one, so the loop has no step of its own. Paths added
  // to expanded_ before a reload survive this if the new tree contains them.
  for (auto it = expanded_.begin(); it != expanded_.end();)
    it = present.contains(*it) ? std::next(it) : expanded_.erase(it);
  documents_ = std::move(docs);
  loading_ = false;
  // From now on the shortcut through knownDocuments is off.
  ++loadCount_;
  rebuildRows();
  // Told after rebuildRows, so listeners find the new rows, tree and documents in place.
  if (inputs_.onTreeLoaded) inputs_.onTreeLoaded();
  Q_EMIT treeLoaded();
}

namespace {

// Puts a file that is not on disk into the tree, under folders made for it
// where the listing has none.
void insertWaitingFile(QList<ProjectFileNode>& level, const QStringList& parts, int at) {
  // Walks one path part per call, starting at 0. For "a/b/c.md" it finds or makes folder "a", then
  // "a/b" within it, then adds the file with its full relative path. If the last part is there
  // already, or a file stands where a folder is needed, the level stays as it is.
  const QString relativePath = parts.mid(0, at + 1).join(u'/');
  const bool last = at == parts.size() - 1;
  for (ProjectFileNode& node : level)
    if (node.name == parts[at]) {
      if (!last && node.isFolder) insertWaitingFile(node.children, parts, at + 1);
      return;
    }
  ProjectFileNode node;
  node.name = parts[at];
  node.relativePath = relativePath;
  node.isFolder = !last;
  // The children are filled in before the node is moved into the level.
  if (!last) insertWaitingFile(node.children, parts, at + 1);
  level.append(std::move(node));
}

}  // namespace

void SidebarPanel::rebuildRows() {
  // A file the agent wrote waits for review before it is on disk: the tree
  // shows it all the same, so the way back to that review is where the
  // writer looks for the file.
  shown_ = tree_;
  waiting_.clear();
  // Left out while loading, when tree_ may still be the listing of another folder.
  if (inputs_.pendingEdits && !inputs_.rootPath.isEmpty() && !loading_) {
    const QSet<QString> listed = allTreePaths(tree_);
    for (const PendingEdit& e : inputs_.pendingEdits->pendingEditsForProject(inputs_.rootPath)) {
      const QStringList parts = e.relativePath.split(u'/', Qt::SkipEmptyParts);
      // Edits of listed files need no extra row, and two edits of the same new file give one.
      if (parts.isEmpty() || listed.contains(e.relativePath) || waiting_.contains(e.relativePath)) continue;
      // The listing can lag behind the disk: a file that exists by now is not marked as waiting.
      if (QFileInfo::exists(inputs_.rootPath + u'/' + e.relativePath)) continue;
      insertWaitingFile(shown_, parts, 0);
      waiting_.insert(e.relativePath);
    }
    // insertWaitingFile appends at the end of a level, so the tree is sorted again when something
    // was added.
    if (!waiting_.isEmpty()) shown_ = copySortedFileTree(shown_, ascending_);
  }
  // Must follow directly on the new shown_, because the old rows still point to nodes of the tree
  // it replaced.
  rows_ = visibleFileRows(shown_, query_, expanded_);
  if (inputs_.rootPath.isEmpty()) {
    view_->setEmptyText(awaitingProject_ ? QString() : QStringLiteral("还没有打开小说"));
  } else {
    view_->setEmptyText(QStringLiteral("这个文件夹是空的\n右键可以新建文件或文件夹"));
  }
  view_->rowsChanged();
}

void SidebarPanel::setSearchOpen(bool open) {
  if (open == searchOpen_) return;
  searchOpen_ = open;
  search_->setVisible(open);
  if (open) {
    search_->setFocus();
  } else {
    // Clearing the field would reach setQuery through textChanged. With the signal blocked, query_
    // is cleared by hand and the rows are rebuilt once.
    const QSignalBlocker block(search_);
    search_->clear();
    query_.clear();
    rebuildRows();
  }
  updateToolbar();
}

void SidebarPanel::setQuery(const QString& text) {
  // Blanks at either end do not count, so typing a space after a word rebuilds nothing.
  const QString q = trimmed(text);
  if (q == query_) return;
  query_ = q;
  rebuildRows();
}

void SidebarPanel::toggleSortOrder() {
  ascending_ = !ascending_;
  // Sorts the tree in memory without reading the folder. A reload under way takes up the new order
  // when it finishes.
  tree_ = copySortedFileTree(tree_, ascending_);
  rebuildRows();
  updateToolbar();
}

void SidebarPanel::toggleFolder(const QString& relativePath) {
  // What decides is how the row is shown, not whether the path is in expanded_. A folder without a
  // visible row counts as closed and is opened.
  const bool open = std::any_of(rows_.begin(), rows_.end(), [&](const FileTreeRow& r) {
    return r.node->relativePath == relativePath && r.open;
  });
  if (open) {
    expanded_.remove(relativePath);
  } else {
    expanded_.insert(relativePath);
  }
  rebuildRows();
}

void SidebarPanel::activateRow(const QString& relativePath) {
  for (const FileTreeRow& r : rows_) {
    if (r.node->relativePath != relativePath) continue;
    if (r.node->isFolder) {
      // Toggling rebuilds rows_, which ends the validity of `r` and of the loop itself. The path
      // may be a reference into the old tree too, so nothing may be used after this call.
      toggleFolder(relativePath);
      return;
    }
    // A waiting file is not on disk yet, so the click leads to its review instead of to a
    // document.
    if (waiting_.contains(relativePath)) {
      if (inputs_.onReviewPendingFile) inputs_.onReviewPendingFile(relativePath);
      return;
    }
    const std::optional<ProjectDocument> doc = findOpenDocument(documents_, inputs_.rootPath, relativePath);
    // The row comes from the folder listing and the document from a separate load, so a listed
    // file can lack one.
    if (!doc) {
      showToast(QStringLiteral("这个文件没能加载，试试右上角的刷新"));
      return;
    }
    if (inputs_.onOpenDocument) inputs_.onOpenDocument(*doc);
    return;
  }
}

QString SidebarPanel::suggestedNewFileName(const QString& folder) const {
  return newChapterFileName(tree_, folder, QDateTime::currentMSecsSinceEpoch());
}

QList<SidebarPanel::MenuEntry> SidebarPanel::menuEntriesFor(const std::optional<QString>& relativePath) const {
  // Entries that cannot be carried out are mostly listed but disabled, through these two
  // conditions.
  const bool canReveal = bool(inputs_.reveal) && !inputs_.rootPath.isEmpty();
  const bool open = !inputs_.rootPath.isEmpty();
  const QList<MenuEntry> editing{{QStringLiteral("newFile"), QStringLiteral("新建文件"), open},
                                 {QStringLiteral("newFolder"), QStringLiteral("新建文件夹"), open},
                                 {QStringLiteral("import"), QStringLiteral("导入文件"), open}};
  // An empty id stands for a separator; showContextMenu tests for it.
  const QList<MenuEntry> tail{{QString(), QString(), false},
                              {QStringLiteral("rename"), QStringLiteral("重命名"), open},
                              {QStringLiteral("trash"), QStringLiteral("移动到回收站"), open}};
  QList<MenuEntry> out;
  const ProjectFileNode* node = nullptr;
  if (relativePath) {
    for (const FileTreeRow& r : rows_) {
      if (r.node->relativePath == *relativePath) node = r.node;
    }
  }
  // No path, or one that has no row any more, gives the menu of the novel folder.
  if (!node) {
    out << editing << MenuEntry{QString(), QString(), false}
        << MenuEntry{QStringLiteral("revealRoot"), QStringLiteral("打开项目文件夹"), canReveal};
    return out;
  }
  if (!node->isFolder && waiting_.contains(node->relativePath)) {
    // Not on disk yet: its review is all there is to do with it.
    out << MenuEntry{QStringLiteral("open"), QStringLiteral("打开"), bool(inputs_.onReviewPendingFile)}
        << MenuEntry{QString(), QString(), false} << editing;
    return out;
  }
  if (!node->isFolder) {
    out << MenuEntry{QStringLiteral("open"), QStringLiteral("打开"), true}
        << MenuEntry{QStringLiteral("reveal"), QStringLiteral("打开至所在文件夹（选中它）"), canReveal}
        << MenuEntry{QStringLiteral("history"), QStringLiteral("修改记录"), open && bool(inputs_.versionRestoreFor)};
  } else {
    out << MenuEntry{QStringLiteral("reveal"), QStringLiteral("打开至所在文件夹"), canReveal};
  }
  out << MenuEntry{QString(), QString(), false} << editing << tail;
  return out;
}

void SidebarPanel::showContextMenu(const QPoint& globalPos, const std::optional<QString>& relativePath) {
  QPointer<SidebarPanel> self(this);
  // Opened after the frame that marked the target has been drawn.
  QTimer::singleShot(0, this, [self, globalPos, relativePath] {
    if (!self) return;
    auto* menu = new QMenu(self);
    // popup() returns at once, so the menu has to outlive this function and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The entries are worked out when the menu opens, from the rows as they are then, not as they
    // were at the click.
    for (const MenuEntry& e : self->menuEntriesFor(relativePath)) {
      if (e.id.isEmpty()) {
        menu->addSeparator();
        continue;
      }
      QAction* a = menu->addAction(e.text);
      a->setObjectName(QStringLiteral("sidebar-menu-") + e.id);
      a->setEnabled(e.enabled);
      // The action gets its own copies of the id and the path, since the loop variable is gone and
      // the rows may have changed when it is triggered.
      const QString id = e.id;
      QObject::connect(a, &QAction::triggered, self, [self, id, relativePath] {
        if (self) self->runMenuAction(id, relativePath);
      });
    }
    menu->popup(globalPos);
  });
}

namespace {

// A menu flow started for its effects alone.
QCoro::Task<void> withoutAnswer(QCoro::Task<bool> flow) { co_await std::move(flow); }

}  // namespace

// Takes the ids that menuEntriesFor hands out. An unknown id does nothing, and neither does an id
// that needs an entry when no path is given. The flows are spawned because they wait for dialogs;
// their yes-or-no answers are dropped.
void SidebarPanel::runMenuAction(const QString& id, const std::optional<QString>& relativePath) {
  if (id == QStringLiteral("open") && relativePath) {
    activateRow(*relativePath);
  } else if ((id == QStringLiteral("reveal") || id == QStringLiteral("revealRoot")) && inputs_.reveal &&
             !inputs_.rootPath.isEmpty()) {
    // "revealRoot" shows the novel folder itself. For an entry, confinedPath has to give a path
    // first; without one nothing is shown.
    QString path = inputs_.rootPath;
    if (id == QStringLiteral("reveal") && relativePath) {
      const std::optional<QString> checked = confinedPath(inputs_.rootPath, *relativePath);
      if (!checked) return;
      path = *checked;
    }
    if (const std::optional<QString> problem = inputs_.reveal(path)) showToast(*problem);
  } else if (id == QStringLiteral("newFile") || id == QStringLiteral("newFolder")) {
    // The target folder is settled now, as a string, so a reload while the name is being asked
    // does not change it.
    spawnGuarded(withoutAnswer(createEntry(targetFolderFor(relativePath), id == QStringLiteral("newFolder"))),
                 QStringLiteral("create tree entry"));
  } else if (id == QStringLiteral("import")) {
    spawnGuarded(withoutAnswer(importInto(targetFolderFor(relativePath))), QStringLiteral("import into novel"));
  } else if (id == QStringLiteral("rename") && relativePath) {
    spawnGuarded(withoutAnswer(renameEntry(*relativePath)), QStringLiteral("rename tree entry"));
  } else if (id == QStringLiteral("trash") && relativePath) {
    spawnGuarded(withoutAnswer(trashEntry(*relativePath)), QStringLiteral("trash tree entry"));
  } else if (id == QStringLiteral("history") && relativePath) {
    spawnGuarded(openVersionHistory(*relativePath), QStringLiteral("version history"));
  }
}

QCoro::Task<void> SidebarPanel::openVersionHistory(QString relativePath) {
  const QString root = inputs_.rootPath;
  if (root.isEmpty() || !inputs_.versionRestoreFor) co_return;
  const std::optional<ProjectDocument> doc = findOpenDocument(documents_, root, relativePath);
  if (!doc) {
    showToast(QStringLiteral("这个文件没能加载，试试右上角的刷新"));
    co_return;
  }
  QPointer<SidebarPanel> self(this);
  // The last argument is the file name: "a/b.md" gives "b.md", and a path without a slash stays
  // whole.
  VersionHistoryTarget target{root, relativePath, relativePath.section(u'/', -1)};
  auto showing = openVersionHistoryDialog(std::move(target), inputs_.versions, inputs_.versionRestoreFor(*doc), this);
  const std::optional<QString> restored = co_await std::move(showing);
  // An empty answer means that nothing was restored, so no notice is shown.
  if (self && restored) self->showToast(versionRestoredNotice());
}

// A folder is its own target and a file gives the folder around it: "a/b.md" leads to "a", and
// "b.md" to the empty string, which stands for the top level. A path without a visible row is
// treated like a file.
QString SidebarPanel::targetFolderFor(const std::optional<QString>& relativePath) const {
  if (!relativePath) return {};
  for (const FileTreeRow& r : rows_) {
    if (r.node->relativePath != *relativePath) continue;
    if (r.node->isFolder) return r.node->relativePath;
    break;
  }
  const qsizetype slash = relativePath->lastIndexOf(u'/');
  return slash < 0 ? QString() : relativePath->left(slash);
}

namespace {

QString labelled(const QString& label, const MutationError& e) { return label + QStringLiteral("：") + e.message(); }

}  // namespace

QCoro::Task<bool> SidebarPanel::createEntry(QString targetFolder, bool folder) {
  QPointer<SidebarPanel> self(this);
  const QString root = inputs_.rootPath;
  if (root.isEmpty()) co_return false;
  // A folder gets a fixed suggestion, a file a name worked out from the entries of the target
  // folder and the current time.
  const QString suggestion = folder ? QStringLiteral("新文件夹") : suggestedNewFileName(targetFolder);
  auto asking = askTreeText(folder ? QStringLiteral("新建文件夹") : QStringLiteral("新建文件（会自动加 .md）"),
                            suggestion, this);
  const std::optional<QString> answer = co_await std::move(asking);
  if (!answer || trimmed(*answer).isEmpty()) co_return false;
  const MutationResult<QString> made = folder ? files_.createProjectFolderNow(*answer, targetFolder, root)
                                              : files_.createProjectFileNow(*answer, targetFolder, root);
  if (!self) co_return made.isSuccess();
  if (const MutationError* e = made.errorOrNull()) {
    showToast(labelled(QStringLiteral("新建失败"), *e));
    co_return false;
  }
  // A new top-level folder starts open, and a folder that received an entry is opened so the entry
  // can be seen. Both are set before the reload, which keeps open paths that the new tree
  // contains.
  if (folder && targetFolder.isEmpty()) expanded_.insert(made.value());
  if (!targetFolder.isEmpty()) expanded_.insert(targetFolder);
  co_await reload();
  co_return true;
}

QCoro::Task<bool> SidebarPanel::renameEntry(QString relativePath) {
  QPointer<SidebarPanel> self(this);
  const QString root = inputs_.rootPath;
  if (root.isEmpty()) co_return false;
  // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
  const QString name = relativePath.mid(relativePath.lastIndexOf(u'/') + 1);
  auto asking = askTreeText(QStringLiteral("重命名"), name, this);
  const std::optional<QString> answer = co_await std::move(asking);
  // An unchanged name counts as a cancel, so the disk is not touched.
  if (!answer || *answer == name) co_return false;
  const MutationResult<QString> renamed = files_.renameProjectEntryNow(*answer, root, relativePath);
  if (!self) co_return renamed.isSuccess();
  if (const MutationError* e = renamed.errorOrNull()) {
    showToast(labelled(QStringLiteral("重命名失败"), *e));
    co_return false;
  }
  const QString to = renamed.value();
  co_await reload();
  if (!self) co_return true;
  // Open folders below the renamed one stay open under the new name.
  QSet<QString> moved;
  for (const QString& p : std::as_const(expanded_)) {
    if (p == relativePath) {
      moved.insert(to);
    } else if (p.startsWith(relativePath + u'/')) {
      moved.insert(to + p.mid(relativePath.size()));
    } else {
      moved.insert(p);
    }
  }
  expanded_ = moved;
  rebuildRows();
  if (inputs_.onEntryMoved) {
    // Passes full paths, old and new. It runs after the reload, so documents_ holds what that
    // reload brought if it went through.
    inputs_.onEntryMoved(joinPath(root, relativePath), joinPath(root, to), documents_);
  }
  co_return true;
}

// Asks first, then lets beforeTrash finish, moves the entry, reports it and reloads. The answer is
// true only if the entry was moved.
QCoro::Task<bool> SidebarPanel::trashEntry(QString relativePath) {
  QPointer<SidebarPanel> self(this);
  const QString root = inputs_.rootPath;
  if (root.isEmpty()) co_return false;
  const QString name = relativePath.mid(relativePath.lastIndexOf(u'/') + 1);
  auto asking = askTreeConfirm(QStringLiteral("移到回收站？"),
                               QStringLiteral("「") + name + QStringLiteral("」会移到回收站，不会真的删掉。"),
                               QStringLiteral("移到回收站"), QStringLiteral("sidebar-trash-confirm"), this);
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !self) co_return false;
  const QString full = joinPath(root, relativePath);
  if (inputs_.beforeTrash) {
    // Awaited to its end before the move, so whatever the hook still does with the old path is
    // over by then. The panel may have gone meanwhile, hence the second test of `self`.
    auto landing = inputs_.beforeTrash(full);
    co_await std::move(landing);
    if (!self) co_return false;
  }
  const MutationResult<QString> trashed = files_.moveToProjectTrash(root, relativePath);
  if (!self) co_return trashed.isSuccess();
  if (const MutationError* e = trashed.errorOrNull()) {
    showToast(labelled(QStringLiteral("移到回收站失败"), *e));
    co_return false;
  }
  // Told before the reload, with the same full path that beforeTrash received.
  if (inputs_.onEntryTrashed) inputs_.onEntryTrashed(full);
  co_await reload();
  co_return true;
}

QCoro::Task<bool> SidebarPanel::importInto(QString targetFolder) {
  QPointer<SidebarPanel> self(this);
  const QString root = inputs_.rootPath;
  if (root.isEmpty()) co_return false;
  QStringList chosen;
  // When set, this function takes the place of the file picker.
  if (inputs_.pickImportFiles) {
    chosen = inputs_.pickImportFiles();
  } else {
    PickerRequest request;
    request.purpose = PickerPurpose::importFile;
    request.title = QStringLiteral("选择要导入的文件（.md / .txt）");
    request.preferredFolder = root;
    request.filters = {{QStringLiteral("文本文件"), {QStringLiteral("md"), QStringLiteral("txt"), QStringLiteral("markdown")}}};
    chosen = pickOpenFiles(request, this);
  }
  // Choosing files can take as long as the writer likes, so the panel is tested here although
  // nothing was awaited.
  if (!self || chosen.isEmpty()) co_return false;
  // The reload below refreshes the index, which takes the new documents.
  auto importing = importTextFiles({root, QString(), targetFolder}, chosen, files_.files());
  const TextImportOutcome out = co_await std::move(importing);
  // `out` belongs to the coroutine, so the answer can still be given when the panel is gone.
  if (!self) co_return !out.imported.isEmpty();
  if (!targetFolder.isEmpty()) expanded_.insert(targetFolder);
  co_await reload();
  if (!self) co_return !out.imported.isEmpty();
  // Some files may fail while others succeed. With two in and one failed, the toast gives both
  // counts and the reasons, and the answer is still true: one imported file is enough.
  if (!out.failures.isEmpty()) {
    showToast(QStringLiteral("导入完成：成功 ") + QString::number(out.imported.size()) + QStringLiteral(" 个，失败 ") +
              QString::number(out.failures.size()) + QStringLiteral(" 个\n") + out.failures.join(u'\n'));
  } else {
    showToast(QStringLiteral("已导入 ") + QString::number(out.imported.size()) + QStringLiteral(" 个文件"));
  }
  co_return !out.imported.isEmpty();
}

QCoro::Task<void> SidebarPanel::openProjectTrash() {
  QPointer<SidebarPanel> self(this);
  if (inputs_.rootPath.isEmpty()) {
    showToast(QStringLiteral("先打开一本小说。"));
    co_return;
  }
  // Stays empty when the panel has no reveal function; the trash view's folder button then does
  // nothing.
  RevealFolder reveal;
  if (inputs_.reveal) reveal = inputs_.reveal;
  auto showing = openProjectTrashDialog(inputs_.rootPath, files_, reveal, this);
  const bool changed = co_await std::move(showing);
  // Reloads only when the dialog reports a change, so just looking into the trash costs no
  // listing.
  if (self && changed) co_await self->reload();
}

void SidebarPanel::showToast(const QString& message) {
  // Kept and logged as well, so the text can still be found after the snack bar has gone.
  lastToast_ = message;
  logLine(QStringLiteral("[pendraleth] "), message);
  toast_->show(message, 2000);
}

QMimeData* SidebarPanel::makeDragData(const QString& relativePath) const {
  // The caller takes ownership; startRowDrag passes it on to QDrag. The path travels as UTF-8 and
  // draggedPathOf reads it back the same way.
  auto* data = new QMimeData;
  // Only the tree's own types: no text and no URLs, which the window's drop
  // handling would read as a file to import.
  data->setData(QString::fromLatin1(kTreeDragMimeType), relativePath.toUtf8());
  data->setData(QString::fromLatin1(kTreeDragOwnerMimeType), dragOwner_);
  return data;
}

// An empty result means that the drag is not a row of this panel. The handlers ignore such drags.
QString SidebarPanel::draggedPathOf(const QMimeData* data) const {
  if (!data || !data->hasFormat(QString::fromLatin1(kTreeDragMimeType))) return {};
  if (data->data(QString::fromLatin1(kTreeDragOwnerMimeType)) != dragOwner_) return {};
  return QString::fromUtf8(data->data(QString::fromLatin1(kTreeDragMimeType)));
}

std::optional<QString> SidebarPanel::dropFolderAt(const QString& draggedPath, const QPointF& globalPos) const {
  // The result has three cases: none when nothing here can take the row, the empty string for the
  // top level of the novel, and otherwise the path of a folder. Free space below the rows stands
  // for the top level, while a file row takes nothing.
  const QPointF local = view_->viewport()->mapFromGlobal(globalPos);
  const int row = view_->rowAt(local);
  if (row < 0) {
    // Outside the tree area there is no target at all.
    const QRectF area(QPointF(0, 0), QSizeF(view_->viewport()->size()));
    // rowAt gives -1 both for free space and for points outside the view, so the two are told
    // apart here.
    if (local.x() < area.left() || local.y() < area.top() || local.x() >= area.right() || local.y() >= area.bottom()) {
      return std::nullopt;
    }
    if (canDropInto(draggedPath, QString())) return QString();
    return std::nullopt;
  }
  const ProjectFileNode* node = rows_[row].node;
  if (!node->isFolder) return std::nullopt;
  if (canDropInto(draggedPath, node->relativePath)) return node->relativePath;
  return std::nullopt;
}

void SidebarPanel::setDropTarget(const std::optional<QString>& target) {
  // Called on each move of the pointer during a drag, so it repaints only when the target changes.
  if (target == dropTarget_) return;
  dropTarget_ = target;
  view_->viewport()->update();
}

void SidebarPanel::clearDropTarget() { setDropTarget(std::nullopt); }

void SidebarPanel::setDraggedRow(const std::optional<QString>& relativePath) {
  if (relativePath == draggedRow_) return;
  draggedRow_ = relativePath;
  view_->viewport()->update();
}

QCoro::Task<void> SidebarPanel::moveByDrag(QString draggedPath, QPointF globalPos) {
  QPointer<SidebarPanel> self(this);
  try {
    // Settled before the first await: the task starts inside the drop event, while the position
    // still fits the rows on screen.
    const std::optional<QString> target = dropFolderAt(draggedPath, globalPos);
    clearDropTarget();
    if (!target) {
      showToast(QStringLiteral("拖到文件夹上可移进去，拖到空白处则放回最外层"));
      co_return;
    }
    auto moving = moveEntry(draggedPath, *target);
    co_await std::move(moving);
  } catch (const std::exception& e) {
    // Logging needs no panel, so it happens even if the panel is gone; the toast does need it.
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("拖动移动失败"), QString::fromUtf8(e.what()));
    if (self) showToast(QStringLiteral("移动失败：") + QString::fromUtf8(e.what()));
  }
}

// Moves on disk, then carries the open folders over to their new paths, reloads and reports. If
// the panel goes away during the move, the answer still tells whether the move succeeded.
QCoro::Task<bool> SidebarPanel::moveEntry(QString relativePath, QString targetFolder) {
  QPointer<SidebarPanel> self(this);
  const QString root = inputs_.rootPath;
  if (root.isEmpty()) co_return false;
  auto moving = files_.moveProjectEntry(root, relativePath, targetFolder);
  MutationResult<QString> moved = co_await std::move(moving);
  if (!self) co_return moved.isSuccess();
  if (const MutationError* e = moved.errorOrNull()) {
    showToast(QStringLiteral("移动失败：") + e->message());
    co_return false;
  }
  // A moved folder stays open, and so do its open subfolders.
  expanded_ = followRename(expanded_, relativePath, moved.value());
  // The open folders are changed before the reload, which drops entries that the new tree does not
  // contain; the old paths would not survive it.
  if (!targetFolder.isEmpty()) expanded_.insert(targetFolder);
  auto reloading = reload();
  co_await std::move(reloading);
  if (!self) co_return true;
  if (inputs_.onEntryMoved)
    inputs_.onEntryMoved(joinPath(root, relativePath), joinPath(root, moved.value()), documents_);
  showToast(targetFolder.isEmpty() ? QStringLiteral("已移动到项目根目录")
                                   : QStringLiteral("已移动到「") + targetFolder + QStringLiteral("」"));
  co_return true;
}

QPixmap SidebarPanel::dragChip(const ProjectFileNode& node) const {
  const AppPalette pal = AppPalette::of(this);
  QFont f = font();
  f.setPixelSize(13);
  f.setWeight(node.isFolder ? QFont::DemiBold : QFont::Normal);
  const QFontMetrics fm(f);
  const QString name = fm.elidedText(node.name, Qt::ElideRight, 180);
  // Left edge 10, icon 16 and gap 6 put the text at 32, with 12 spare on the right. A name 60 wide
  // gives a chip of 104, and its text rectangle is 104 - 38 = 66 wide.
  const QSize size(10 + 16 + 6 + fm.horizontalAdvance(name) + 12, 28);
  const qreal dpr = devicePixelRatioF();
  // The pixmap is made in device pixels: at ratio 2 a chip of 104 × 28 has 208 × 56. Setting the
  // ratio lets the drawing below keep to logical sizes.
  QPixmap chip(size * dpr);
  chip.setDevicePixelRatio(dpr);
  chip.fill(Qt::transparent);
  QPainter p(&chip);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(qcolor(withAlpha(pal.accent, 0.5)), 1));
  p.setBrush(qcolor(withAlpha(pal.surfaceRaised, 0.95)));
  p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 8, 8);
  const QRectF icon(10, (size.height() - 14) / 2.0, 16, 14);
  if (node.isFolder) {
    paintFolderIcon(p, icon, pal.accent, false);
  } else {
    paintNoteIcon(p, icon, pal.textSecondary);
  }
  p.setFont(f);
  p.setPen(qcolor(node.isFolder ? pal.textPrimary : pal.textSecondary));
  p.drawText(QRect(32, 0, size.width() - 38, size.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
             name);
  return chip;
}

// ---------------------------------------------------------------------------

FileTreeView::FileTreeView(SidebarPanel* panel) : QAbstractScrollArea(panel), panel_(panel) {
  setObjectName(QStringLiteral("sidebar-tree"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("background: transparent;"));
  verticalScrollBar()->setSingleStep(kRowHeight);
  // The whole tree area takes rows dropped on it.
  setAcceptDrops(true);
  // Drag events arrive at the viewport, and QAbstractScrollArea passes them to the handlers below.
  viewport()->setAcceptDrops(true);
}

void FileTreeView::rowsChanged() {
  updateScrollBar();
  viewport()->update();
}

void FileTreeView::updateScrollBar() {
  // The tail space keeps some free area below the last row even when scrolled to the end. The
  // range is 0 when the content fits. It depends on the row count and the viewport height, so both
  // rowsChanged and resizeEvent come here.
  const int content = int(panel_->rows().size()) * kRowHeight + kTailSpace;
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void FileTreeView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  updateScrollBar();
}

QRect FileTreeView::rowRect(int row) const {
  // Takes the scroll position off the place in the content, so a row above the visible part gets a
  // negative top. rowAt is the reverse.
  return QRect(0, row * kRowHeight - verticalScrollBar()->value(), viewport()->width(), kRowHeight);
}

int FileTreeView::rowAt(const QPoint& pos) const { return rowAt(QPointF(pos)); }

int FileTreeView::rowAt(const QPointF& pos) const {
  // Left and top edges inside, right and bottom edges outside, for the area
  // and for every row.
  const QSize area = viewport()->size();
  if (pos.x() < 0 || pos.y() < 0 || pos.x() >= area.width() || pos.y() >= area.height()) return -1;
  const double y = pos.y() + verticalScrollBar()->value();
  // A position exactly on the line between two rows belongs to the lower one. Below the last row
  // the index is too large and the result is -1, though the point lies inside the view.
  const int row = int(std::floor(y / kRowHeight));
  if (row < 0 || row >= panel_->rows().size()) return -1;
  const QRect r = rowRect(row);
  if (pos.x() < r.left() || pos.x() >= r.left() + r.width()) return -1;
  return row;
}


void FileTreeView::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const QList<FileTreeRow>& rows = panel_->rows();
  // Returns before the rows are painted, since they may still be those of the folder shown before.
  if (panel_->isLoading()) {
    const QPointF c = viewport()->rect().center();
    p.setPen(QPen(qcolor(pal.accent), 2, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree: it starts at the top and runs 270 degrees
    // clockwise.
    p.drawArc(QRectF(c.x() - 10, c.y() - 10, 20, 20), 90 * 16, -270 * 16);
    return;
  }
  const std::optional<QString>& target = panel_->dropTarget();
  if (target && target->isEmpty()) {
    // The top level as the target: the whole area lights up.
    p.setPen(QPen(qcolor(withAlpha(pal.accent, 0.35)), 1));
    p.setBrush(qcolor(withAlpha(pal.accent, 0.06)));
    p.drawRoundedRect(QRectF(viewport()->rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
  }
  if (rows.isEmpty()) {
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(qcolor(pal.textTertiary));
    p.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
    return;
  }
  const int top = verticalScrollBar()->value();
  const int first = std::max(0, top / kRowHeight);
  // Paints just the rows in view, with those cut off at the edges. Scrolled by two and a half rows
  // in a view ten rows high, that is rows 2 to 12, limited by the row count.
  const int last = std::min(int(rows.size()) - 1, (top + viewport()->height()) / kRowHeight);
  QFont fileFont = font();
  fileFont.setPixelSize(13);
  fileFont.setWeight(QFont::Normal);
  QFont folderFont = fileFont;
  folderFont.setWeight(QFont::DemiBold);
  const QFontMetrics fileMetrics(fileFont);
  const QFontMetrics folderMetrics(folderFont);
  for (int i = first; i <= last; ++i) {
    const FileTreeRow& row = rows[i];
    const QRect r = rowRect(i);
    // Each level indents by 12, so depth 2 has its icon at 34 and its text at 56. In a row 240
    // wide the text rectangle is 240 - 34 - 28 = 178 wide and ends 6 before the edge.
    const int x = 10 + row.depth * 12;
    // The painter keeps its opacity from row to row; without the reset the rows after a dragged
    // one would be pale too.
    p.setOpacity(1.0);
    if (target && !target->isEmpty() && *target == row.node->relativePath) {
      p.setPen(QPen(qcolor(withAlpha(pal.accent, 0.85)), 1));
      p.setBrush(qcolor(withAlpha(pal.accent, 0.2)));
      p.drawRoundedRect(QRectF(r).adjusted(4.5, 1.5, -4.5, -1.5), 6, 6);
    }
    const bool dragged = panel_->draggedRow() && *panel_->draggedRow() == row.node->relativePath;
    if (dragged) p.setOpacity(0.4);
    const QRectF icon(x, r.top() + (kRowHeight - 14) / 2.0, 16, 14);
    if (row.node->isFolder) {
      paintFolderIcon(p, icon, pal.accent, row.open);
    } else {
      paintNoteIcon(p, icon, pal.textSecondary);
    }
    QRect textRect(x + 22, r.top(), r.width() - x - 28, kRowHeight);
    const QFontMetrics& fm = row.node->isFolder ? folderMetrics : fileMetrics;
    const bool waiting = !row.node->isFolder && panel_->isWaitingFile(row.node->relativePath);
    if (waiting) {
      // The mark stays whole; the name gives way.
      QFont tagFont = fileFont;
      tagFont.setPixelSize(11);
      const QFontMetrics tagMetrics(tagFont);
      const int tagWidth = tagMetrics.horizontalAdvance(kWaitingMark) + 12;
      // QRect::right() is the last pixel inside, hence the 1: with a right edge of 233 and a tag
      // 45 wide, the tag covers 189 to 233 and the name ends at 188.
      const QRect tagRect(textRect.right() - tagWidth + 1, r.top(), tagWidth, kRowHeight);
      p.setFont(tagFont);
      p.setPen(qcolor(pal.accent));
      p.drawText(tagRect, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, kWaitingMark);
      textRect.setRight(tagRect.left() - 1);
    }
    p.setFont(row.node->isFolder ? folderFont : fileFont);
    p.setPen(qcolor(row.node->isFolder ? pal.textPrimary : pal.textSecondary));
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fm.elidedText(row.node->name, Qt::ElideRight, textRect.width()));
  }
  p.setOpacity(1.0);
}

void FileTreeView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(e);
    return;
  }
  // A press may start a drag; the click itself is the release.
  pressedRow_ = rowAt(e->position());
  pressPos_ = e->position().toPoint();
}

void FileTreeView::mouseMoveEvent(QMouseEvent* e) {
  if (pressedRow_ < 0 || !(e->buttons() & Qt::LeftButton)) {
    QAbstractScrollArea::mouseMoveEvent(e);
    return;
  }
  // Small movements stay part of a click. The distance is horizontal plus vertical: 3 across and 4
  // down count as 7.
  if ((e->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
  const int row = pressedRow_;
  // Cleared before the drag runs, so a release afterwards is not taken for a click on the row.
  pressedRow_ = -1;
  startRowDrag(row);
}

void FileTreeView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(e);
    return;
  }
  const int pressed = pressedRow_;
  pressedRow_ = -1;
  // A click needs press and release on the same row; the row found on the press is forgotten
  // either way.
  if (pressed >= 0 && rowAt(e->position()) == pressed && pressed < panel_->rows().size()) {
    panel_->activateRow(panel_->rows()[pressed].node->relativePath);
  }
}

void FileTreeView::startRowDrag(int row) {
  if (row < 0 || row >= panel_->rows().size()) return;
  // Copies: the tree may reload while the drag runs.
  const ProjectFileNode node = *panel_->rows()[row].node;
  // A file waiting for review is not on disk: there is nothing to move.
  if (panel_->isWaitingFile(node.relativePath)) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(panel_->makeDragData(node.relativePath));
  const QPixmap chip = panel_->dragChip(node);
  drag->setPixmap(chip);
  // The negative x puts the chip 12 to the right of the pointer, and half its height centres it
  // there: 14 of 28.
  drag->setHotSpot(QPoint(-12, int(chip.deviceIndependentSize().height() / 2)));
  // exec() runs an event loop of its own, in which the panel and this view with it can be
  // destroyed. The local pointer still tells, while members would not.
  QPointer<SidebarPanel> panel(panel_);
  panel_->setDraggedRow(node.relativePath);
  drag->exec(Qt::MoveAction, Qt::MoveAction);
  if (!panel) return;
  // Both marks are removed however the drag ended, including a cancel that brings no drop.
  panel->setDraggedRow(std::nullopt);
  panel->clearDropTarget();
}

// Entering and moving over the tree: only this panel's own row drags are
// taken; the drop target follows the pointer.
void FileTreeView::followDrag(QDragMoveEvent* e) {
  const QString path = panel_->draggedPathOf(e->mimeData());
  if (path.isEmpty()) {
    e->ignore();
    return;
  }
  e->setDropAction(Qt::MoveAction);
  // Accepted even where no folder can take the row, so the drop still arrives and moveByDrag can
  // show its hint.
  e->accept();
  // dropFolderAt expects a global position and maps it back to the viewport itself.
  panel_->setDropTarget(panel_->dropFolderAt(path, viewport()->mapToGlobal(e->position())));
}

void FileTreeView::dragEnterEvent(QDragEnterEvent* e) { followDrag(e); }

void FileTreeView::dragMoveEvent(QDragMoveEvent* e) { followDrag(e); }

void FileTreeView::dragLeaveEvent(QDragLeaveEvent* e) {
  panel_->clearDropTarget();
  e->accept();
}

void FileTreeView::dropEvent(QDropEvent* e) {
  // Tested again on the drop, because a foreign drag must not be accepted as a move.
  const QString path = panel_->draggedPathOf(e->mimeData());
  if (path.isEmpty()) {
    e->ignore();
    return;
  }
  e->setDropAction(Qt::MoveAction);
  e->accept();
  // The drop handler does not wait for the move.
  spawnGuarded(panel_->moveByDrag(path, viewport()->mapToGlobal(e->position())), QStringLiteral("move by drag"));
}

void FileTreeView::contextMenuEvent(QContextMenuEvent* e) {
  const int row = rowAt(e->pos());
  // Stays empty for a click beside the rows, which brings up the menu of the novel folder.
  std::optional<QString> target;
  if (row >= 0) target = panel_->rows()[row].node->relativePath;
  panel_->showContextMenu(e->globalPos(), target);
}

}  // namespace pnd
