/*
 * Asks where in a novel an imported file should go, with the text field as the single source of
 * the answer. Typing and clicks in the tree both end in the field's text; its change signal runs
 * recheck(), which derives valid_, and then rebuildRows(), which reads valid_ for the highlight.
 * The folder tree is scanned on a worker thread and arrives later through setTree(). On
 * confirmation the destination travels through the dialog as a variant map and is turned back into
 * a struct at the end.
 */
#include "transfer/ui/import_destination_dialog.h"

#include "core/error_hooks.h"
#include "core/paths.h"
#include "projects/store/novel_layout.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "transfer/export_scope.h"
#include "transfer/ui/tree_dialog_parts.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {

namespace {

// Both parameters are taken by value so that they live in the coroutine's frame across the wait.
// The dialog may be closed before the scan ends, in which case the tree is simply dropped.
QCoro::Task<void> loadDestinationTree(QPointer<ImportDestinationPanel> panel, QString root) {
  auto scan = QtConcurrent::run([root] { return sortTreeFoldersFirst(scanNovelFolder(root)); });
  QList<ProjectFileNode> tree = co_await scan;
  if (panel) panel->setTree(std::move(tree));
}

// Takes the part after the last slash, with backslashes counted as slashes: "x\y\a.md" gives
// "a.md". Text that ends in a slash, or in "." or "..", has no usable name, so the name derived
// from the source file is used.
QString currentImportFileName(const QString& text, const QString& sourceName) {
  QString t = text;
  t.replace(u'\\', u'/');
  const QString last = t.section(u'/', -1).trimmed();
  if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) return defaultImportFileName(sourceName);
  return ensureMarkdownName(last);
}

}  // namespace

ImportDestinationPanel::ImportDestinationPanel(AppDialog& dialog, QString root, QString sourceName, QWidget* parent)
    : QWidget(parent), dialog_(dialog), root_(std::move(root)), sourceName_(std::move(sourceName)) {
  setObjectName(QStringLiteral("import-destination-dialog"));
  setFixedSize(500, 520);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 16);
  auto* title = new QLabel(QStringLiteral("⇪ 导入到项目里的哪里？"), this);
  setTextRole(title, "titleMedium");
  col->addWidget(title);
  auto* label = new QLabel(QStringLiteral("文件位置（相对这本小说）"), this);
  col->addWidget(label);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("import-destination-path"));
  field_->setPlaceholderText(QStringLiteral("例如 ") + layout::materialFile(QStringLiteral("第1章.md")));
  field_->installEventFilter(this);
  col->addWidget(field_);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("import-destination-error"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  setStyleProperty(error_, "pndTone", QStringLiteral("alert"));
  col->addWidget(error_);
  preview_ = new QLabel(this);
  preview_->setObjectName(QStringLiteral("import-destination-preview"));
  preview_->setTextFormat(Qt::PlainText);
  preview_->setWordWrap(true);
  col->addWidget(preview_);

  const TreeRowsArea area = addTreeRowsArea(col, this, QStringLiteral("import-destination-tree"));
  rowsHost_ = area.host;
  rows_ = area.rows;
  const DialogActions actions = addDialogActions(col, this, QStringLiteral("import-destination"), QStringLiteral("导入"));
  auto* cancel = actions.cancel;
  confirm_ = actions.confirm;

  // recheck() has to come first, because the rows take their highlight from the valid_ it sets.
  connect(field_, &QLineEdit::textChanged, this, [this] {
    recheck();
    rebuildRows();
  });
  connect(cancel, &QPushButton::clicked, this, [this] { dialog_.close(); });
  connect(confirm_, &QPushButton::clicked, this, [this] {
    // valid_ holds the checked path, so the answer is built from that and not from the raw text of
    // the field.
    if (!valid_) return;
    const ImportDestination d = importDestinationOf(root_, *valid_);
    // The dialog can only carry a QVariant. The two keys must stay the same as those read in
    // importDestinationFromVariant().
    dialog_.close(QVariant(QVariantMap{{QStringLiteral("folder"), d.folder}, {QStringLiteral("title"), d.title}}));
  });

  // Suggests the materials folder only when it already exists on disk; otherwise the file is
  // proposed directly under the novel's root.
  const QString start = QDir(joinPath(root_, layout::materialsFolder())).exists()
                            ? layout::materialFile(defaultImportFileName(sourceName_))
                            : defaultImportFileName(sourceName_);
  field_->setText(start);
  // textChanged is emitted only when the text really differs, so the first state is set up
  // directly and does not depend on the signal.
  recheck();
  rebuildRows();
  // Until the scan is done the list shows just the root row, which can already be chosen.
  spawnGuarded(loadDestinationTree(QPointer<ImportDestinationPanel>(this), root_), QStringLiteral("import destination tree"));
}

// Tidies the name when the field loses focus or Enter is pressed. The event is passed on
// unconsumed, so the field still handles it, by then with the tidied text.
bool ImportDestinationPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_) {
    if (event->type() == QEvent::FocusOut) tidy();
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) tidy();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ImportDestinationPanel::tidy() {
  const QString tidied = ensureMarkdownName(field_->text());
  // Setting the text resets the cursor and the undo history of the field, so it is left alone when
  // nothing would change. When it does change, the signal brings valid_ up to date.
  if (tidied != field_->text()) {
    field_->setText(tidied);
    field_->setCursorPosition(int(tidied.size()));
  }
}

// Derives everything that depends on the field: valid_, the error, the preview and the confirm
// button. No other method assigns valid_, so changing the destination means changing the text.
void ImportDestinationPanel::recheck() {
  const ImportPathCheck check = checkImportDestination(field_->text());
  valid_ = check.path;
  error_->setText(check.error);
  error_->setVisible(!check.error.isEmpty());
  preview_->setText(valid_ ? importDestinationPreview(root_, *valid_)
                           : QStringLiteral("点下面的文件夹 / 文件也能直接选位置（文件名保持这一行里的名字）。"));
  setStyleProperty(preview_, "pndTone", valid_ ? QString() : QStringLiteral("secondary"));
  confirm_->setEnabled(valid_.has_value());
}

void ImportDestinationPanel::setTree(QList<ProjectFileNode> tree) {
  tree_ = std::move(tree);
  loading_ = false;
  rebuildRows();
}

// Changes the folder and keeps the typed name; a null node stands for the root. With "a.md" in the
// field, a click on folder "x/y" aims at "x/y/a.md", and a click on file "x/b.md" at "x/a.md",
// since a file stands for the folder it is in.
void ImportDestinationPanel::pick(const ProjectFileNode* node) {
  const QString folder = !node ? QString() : node->isFolder ? node->relativePath : parentOfRelativePath(node->relativePath);
  const QString name = currentImportFileName(field_->text(), sourceName_);
  const QString text = ensureMarkdownName(folder.isEmpty() ? name : folder + u'/' + name);
  field_->setText(text);
  field_->setCursorPosition(int(text.size()));
}

void ImportDestinationPanel::rebuildRows() {
  clearTreeRows(rows_);
  const QString highlighted = valid_ ? parentOfRelativePath(*valid_) : QString();
  auto addRow = [this, &highlighted](int depth, const ProjectFileNode* node) {
    auto* row = new QPushButton(rowsHost_);
    row->setFlat(true);
    row->setObjectName(node ? QStringLiteral("import-destination-row-") + node->relativePath
                            : QStringLiteral("import-destination-root-row"));
    const bool folder = !node || node->isFolder;
    const bool open = node && expanded_.contains(node->relativePath);
    const bool hasChildren = node && node->isFolder && !node->children.isEmpty();
    // Four spaces per level, and two spaces where a row has no arrow, so names on one level start
    // at about the same place.
    QString text = QString(depth * 4, u' ') + (hasChildren ? (open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) : QStringLiteral("  ")) +
                   (folder ? (open ? QStringLiteral("📂 ") : QStringLiteral("📁 ")) : QStringLiteral("📝 ")) +
                   (node ? node->name : QStringLiteral("小说根目录"));
    row->setText(text);
    row->setStyleSheet(QStringLiteral("text-align: left;"));
    // For a file directly under the root the parent path is empty, which matches the root row. The
    // test of valid_ is needed because highlighted is empty for invalid input too, and the root
    // would light up wrongly.
    const bool lit = valid_ && folder && (node ? node->relativePath : QString()) == highlighted;
    row->setProperty("pndSelected", lit);
    if (lit) row->setStyleSheet(QStringLiteral("text-align: left; font-weight: 600;"));
    // The click handler keeps its own copy of the node, since setTree() can replace tree_ and
    // leave a pointer into it dangling.
    const ProjectFileNode copy = node ? *node : ProjectFileNode{};
    const bool isRoot = !node;
    connect(row, &QPushButton::clicked, this, [this, copy, isRoot, hasChildren] {
      if (hasChildren && !expanded_.remove(copy.relativePath)) expanded_.insert(copy.relativePath);
      pick(isRoot ? nullptr : &copy);
    });
    rows_->addWidget(row);
  };
  addRow(0, nullptr);
  // A std::function because the lambda calls itself. Rows are made only for children of expanded
  // folders, so a collapsed branch costs nothing.
  std::function<void(const QList<ProjectFileNode>&, int)> walk = [&](const QList<ProjectFileNode>& nodes, int depth) {
    for (const ProjectFileNode& n : nodes) {
      addRow(depth, &n);
      if (n.isFolder && expanded_.contains(n.relativePath)) walk(n.children, depth + 1);
    }
  };
  walk(tree_, 1);
  rows_->addStretch(1);
}

std::optional<ImportDestination> importDestinationFromVariant(const QVariant& v) {
  const QVariantMap m = v.toMap();
  // Tests for the key and not for a non-empty value, so an empty folder string still counts as an
  // answer. A variant that holds no map gives an empty one and ends here.
  if (!m.contains(QStringLiteral("folder"))) return std::nullopt;
  return ImportDestination{m.value(QStringLiteral("folder")).toString(), m.value(QStringLiteral("title")).toString()};
}

// Yields nothing both when the dialog gives no answer and when the answer has no folder in it. The
// panel is made inside a callback, which therefore captures root and sourceName by value.
QCoro::Task<std::optional<ImportDestination>> showImportDestinationDialog(QWidget* context, QString root,
                                                                          QString sourceName) {
  auto showing = showAppDialogValue(
      [root, sourceName](AppDialog& d) -> QWidget* { return new ImportDestinationPanel(d, root, sourceName); }, context);
  const std::optional<QVariant> answer = co_await std::move(showing);
  if (!answer) co_return std::nullopt;
  co_return importDestinationFromVariant(*answer);
}

}  // namespace pnd
