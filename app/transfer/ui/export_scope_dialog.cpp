/*
 * Builds the panel where the writer ticks which files of a novel to export, and hands the ticked
 * paths back through the dialog. Folder contents are read on a worker thread by loadInto and come
 * back to the panel through setTree. What is on screen is derived from the tree, the open folders,
 * the ticked paths, the search text and the sort direction. Handlers change that state and then
 * have rebuildRows throw the rows away and make them again, so no row is ever updated in place.
 * Ticks and open folders are kept by relative path, which lets them survive a new scan or a new
 * sort.
 */
#include "transfer/ui/export_scope_dialog.h"

#include "core/error_hooks.h"
#include "projects/ui/project_trash_dialog.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "transfer/export_scope.h"
#include "transfer/ui/tree_dialog_parts.h"

#include <QCheckBox>
#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {

namespace {

QToolButton* toolButton(const QString& text, const QString& tip, const QString& key, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  b->setObjectName(key);
  b->setAutoRaise(true);
  return b;
}

// The novel's trash over this dialog; a file put back shows in the tree.
QCoro::Task<void> openTrash(QPointer<ExportScopePanel> panel, QString folder) {
  auto showing = openProjectTrashDialog(folder, ProjectFileManager(), RevealFolder(), panel);
  const bool changed = co_await std::move(showing);
  // The panel can be destroyed while the trash dialog is awaited; the QPointer is then null and
  // the result is dropped.
  if (panel && changed) panel->reload();
}

// The worker captures only the folder string and touches no widget. The tree is handed over after
// the await, back on the caller's side, and only if the panel still exists.
QCoro::Task<void> loadInto(QPointer<ExportScopePanel> panel, QString folder) {
  auto scan = QtConcurrent::run([folder] { return scanNovelFolder(folder); });
  QList<ProjectFileNode> tree = co_await scan;
  if (panel) panel->setTree(std::move(tree));
}

}  // namespace

ExportScopePanel::ExportScopePanel(AppDialog& dialog, QString novelFolder, QSet<QString> selection, QWidget* parent)
    : QWidget(parent), dialog_(dialog), folder_(std::move(novelFolder)), selection_(std::move(selection)) {
  setObjectName(QStringLiteral("export-scope-dialog"));
  setFixedSize(640, 560);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 16);
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("选择要导出的文件"), this);
  setTextRole(title, "titleMedium");
  head->addWidget(title);
  head->addStretch(1);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("export-scope-title-count"));
  setStyleProperty(count_, "pndTone", QStringLiteral("secondary"));
  head->addWidget(count_);
  col->addLayout(head);

  auto* tools = new QHBoxLayout;
  auto* searchButton = toolButton(QStringLiteral("搜索"), QStringLiteral("搜索"), QStringLiteral("export-scope-search"), this);
  searchButton->setCheckable(true);
  auto* refresh = toolButton(QStringLiteral("刷新"), QStringLiteral("刷新"), QStringLiteral("export-scope-refresh"), this);
  // These words must agree with ascending_ being true, since the click handler below flips the
  // field first and then picks the label for the new value.
  sort_ = toolButton(QStringLiteral("A→Z"), QStringLiteral("当前：正序（点一下倒序）"), QStringLiteral("export-scope-sort"), this);
  auto* trash = toolButton(QStringLiteral("回收站"), QStringLiteral("回收站（删掉的在这儿，可还原）"),
                           QStringLiteral("export-scope-trash"), this);
  if (folder_.trimmed().isEmpty()) markNotReady(trash, QStringLiteral("还没有打开小说"));
  auto* all = new QPushButton(QStringLiteral("全部选中"), this);
  all->setObjectName(QStringLiteral("export-scope-select-all"));
  auto* none = new QPushButton(QStringLiteral("全部取消"), this);
  none->setObjectName(QStringLiteral("export-scope-clear-all"));
  for (QWidget* w : std::initializer_list<QWidget*>{searchButton, refresh, sort_, trash}) tools->addWidget(w);
  tools->addStretch(1);
  tools->addWidget(all);
  tools->addWidget(none);
  col->addLayout(tools);

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("export-scope-search-field"));
  search_->setPlaceholderText(QStringLiteral("按文件名搜索（含子文件）"));
  search_->setVisible(false);
  col->addWidget(search_);

  const TreeRowsArea area = addTreeRowsArea(col, this, QStringLiteral("export-scope-tree"));
  rowsHost_ = area.host;
  rows_ = area.rows;
  const DialogActions actions = addDialogActions(col, this, QStringLiteral("export-scope"), QString());
  auto* cancel = actions.cancel;
  confirm_ = actions.confirm;

  // Hiding the field also empties it. The resulting textChanged rebuilds the rows unfiltered;
  // otherwise a search no longer visible would go on narrowing the tree.
  connect(searchButton, &QToolButton::toggled, this, [this](bool on) {
    search_->setVisible(on);
    if (!on) search_->clear();
    else search_->setFocus();
  });
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuildRows(); });
  connect(refresh, &QToolButton::clicked, this, [this] { reload(); });
  connect(trash, &QToolButton::clicked, this,
          [this] { spawnGuarded(openTrash(QPointer<ExportScopePanel>(this), folder_), QStringLiteral("export scope trash")); });
  connect(sort_, &QToolButton::clicked, this, [this] {
    ascending_ = !ascending_;
    sort_->setText(ascending_ ? QStringLiteral("A→Z") : QStringLiteral("排序"));
    sort_->setToolTip(ascending_ ? QStringLiteral("当前：正序（点一下倒序）") : QStringLiteral("当前：倒序（点一下正序）"));
    tree_ = sortScopeTree(tree_, ascending_);
    rebuildRows();
  });
  // Takes the files of the whole tree, not just the rows a search or a closed folder leaves
  // visible. Paths already ticked stay single because selection_ is a set.
  connect(all, &QPushButton::clicked, this, [this] {
    for (const QString& f : scopeFilesOf(tree_)) selection_.insert(f);
    rebuildRows();
  });
  connect(none, &QPushButton::clicked, this, [this] {
    selection_.clear();
    rebuildRows();
  });
  connect(cancel, &QPushButton::clicked, this, [this] { dialog_.close(); });
  connect(confirm_, &QPushButton::clicked, this, [this] {
    // A QSet has no defined order, so the list is not in tree order. It must be a QStringList, the
    // type showExportScopeDialog asks the dialog for.
    QStringList out(selection_.begin(), selection_.end());
    dialog_.close(QVariant(out));
  });
  // Has to come after all the widgets are made: rebuildRows reads the search field and writes to
  // the count, the confirm button and the rows layout.
  rebuildRows();
  reload();
}

// loading_ is set before the rebuild so the waiting label takes the place of the old rows; setTree
// clears it when the scan is done. Ticks and open folders are left alone.
void ExportScopePanel::reload() {
  loading_ = true;
  rebuildRows();
  spawnGuarded(loadInto(QPointer<ExportScopePanel>(this), folder_), QStringLiteral("export scope tree"));
}

void ExportScopePanel::setTree(QList<ProjectFileNode> tree) {
  // Sorted on arrival with the direction current now, which may have been switched while the scan
  // was running.
  tree_ = sortScopeTree(tree, ascending_);
  loading_ = false;
  rebuildRows();
}

// Counts selection_ itself, not the visible ticks, so files inside closed folders or filtered out
// by the search are included. With nothing ticked, confirm is disabled.
void ExportScopePanel::refreshCounts() {
  count_->setText(QStringLiteral("已选 %1 个").arg(selection_.size()));
  confirm_->setText(QStringLiteral("确定（%1）").arg(selection_.size()));
  confirm_->setEnabled(!selection_.isEmpty());
}

void ExportScopePanel::rebuildRows() {
  clearTreeRows(rows_);
  // Done before the early return below, so the count and the confirm button stay right during a
  // scan.
  refreshCounts();
  if (loading_) {
    auto* l = new QLabel(QStringLiteral("正在读取文件……"), rowsHost_);
    l->setObjectName(QStringLiteral("export-scope-loading"));
    rows_->addWidget(l);
    rows_->addStretch(1);
    return;
  }
  const QList<ScopeRow> rows = visibleScopeRows(tree_, search_->text(), expanded_);
  if (rows.isEmpty()) {
    // Blank search text, spaces included, means the novel itself gave no rows; anything else means
    // the search found nothing.
    auto* l = new QLabel(search_->text().trimmed().isEmpty() ? QStringLiteral("这本小说还没有文件") : QStringLiteral("没有匹配的文件"),
                         rowsHost_);
    l->setObjectName(QStringLiteral("export-scope-empty"));
    setStyleProperty(l, "pndTone", QStringLiteral("secondary"));
    rows_->addWidget(l);
  }
  for (const ScopeRow& r : rows) {
    auto* row = new QWidget(rowsHost_);
    row->setObjectName(QStringLiteral("export-scope-row-") + r.node.relativePath);
    auto* h = new QHBoxLayout(row);
    // Each level is indented 14 pixels further: depth 0 starts at 8, depth 2 at 8 + 28 = 36.
    h->setContentsMargins(8 + 14 * r.depth, 2, 4, 2);
    const bool hasChildren = r.node.isFolder && !r.node.children.isEmpty();
    auto* arrow = new QToolButton(row);
    arrow->setAutoRaise(true);
    arrow->setFixedWidth(20);
    if (hasChildren) {
      arrow->setText(expanded_.contains(r.node.relativePath) ? QStringLiteral("▾") : QStringLiteral("▸"));
      arrow->setObjectName(QStringLiteral("export-scope-arrow-") + r.node.relativePath);
      const QString path = r.node.relativePath;
      connect(arrow, &QToolButton::clicked, this, [this, path] {
        // remove returns false when the path was not in the set, so this one line closes an open
        // folder and opens a closed one.
        if (!expanded_.remove(path)) expanded_.insert(path);
        // Put off to the next turn of the event loop because the rebuild clears the very button
        // whose click is still being handled. With the panel as context, the call is dropped if
        // the panel goes first.
        QTimer::singleShot(0, this, [this] { rebuildRows(); });
      });
    } else {
      // Files and empty folders keep a disabled arrow of the same width, so names at one depth
      // line up.
      arrow->setEnabled(false);
    }
    h->addWidget(arrow);
    auto* name = new QLabel((r.node.isFolder ? QStringLiteral("📁 ") : QStringLiteral("📄 ")) + r.node.name, row);
    // Without this, QLabel would guess the format and could render a file name containing markup
    // as rich text.
    name->setTextFormat(Qt::PlainText);
    if (!r.node.isFolder) setStyleProperty(name, "pndTone", QStringLiteral("secondary"));
    h->addWidget(name, 1);
    auto* box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("export-scope-check-") + r.node.relativePath);
    // Needed to show a partly ticked folder. A click also makes the box step through its own three
    // states, but the rebuild that follows replaces it with one set from selection_.
    box->setTristate(true);
    const ScopeCheck check = scopeCheckOf(r.node, selection_);
    box->setCheckState(check == ScopeCheck::all ? Qt::Checked : check == ScopeCheck::some ? Qt::PartiallyChecked : Qt::Unchecked);
    const ProjectFileNode node = r.node;
    // The box only shows the state; the tap decides what it means.
    connect(box, &QCheckBox::clicked, this, [this, node] {
      toggleScopeNode(node, selection_);
      QTimer::singleShot(0, this, [this] { rebuildRows(); });
    });
    h->addWidget(box);
    rows_->addWidget(row);
  }
  rows_->addStretch(1);
}

QCoro::Task<std::optional<QStringList>> showExportScopeDialog(QWidget* context, QStringList selection,
                                                              QString novelFolder) {
  auto showing = showAppDialog<QStringList>(
      [selection, novelFolder](AppDialog& d) -> QWidget* {
        // Turning the list into a set drops repeated paths, so "a", "a", "b" opens with a count of
        // 2.
        return new ExportScopePanel(d, novelFolder, QSet<QString>(selection.begin(), selection.end()));
      },
      context);
  co_return co_await std::move(showing);
}

}  // namespace pnd
