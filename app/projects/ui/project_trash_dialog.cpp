/*
 * Lists the trash of one novel and carries out restoring, permanent deletion and emptying on it.
 * An action calls the file manager; on success it raises the shared changed flag, reloads the list
 * and then sets its message, while on failure it sets the message and stops. Deleting and emptying
 * suspend for a confirmation first, so they watch the view through a QPointer. The flag lives in a
 * shared_ptr held by both the view and the opener, which lets the opener read it after the view is
 * destroyed.
 */
#include "projects/ui/project_trash_dialog.h"

#include "core/error_hooks.h"
#include "core/paths.h"
#include "projects/store/novel_layout.h"
#include "projects/ui/tree_dialogs.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

constexpr int kContentWidth = 560;
constexpr int kContentHeight = 380;

QLabel* iconLabel(Glyph glyph, QRgb color, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(glyphIcon(glyph, qcolor(color), size, parent->devicePixelRatioF()).pixmap(size, size));
  l->setFixedSize(size, size);
  return l;
}

// Cut in the middle, so the start of a path and the file name at its end both stay readable.
QLabel* elidedLabel(const QString& text, QWidget* parent) { return elidedLine(text, Qt::ElideMiddle, parent); }

// The message may carry the prefix already; it is added just when missing, so it does not appear
// twice.
QString restoreFailure(const QString& error) {
  const QString prefix = QStringLiteral("还原失败：");
  return error.startsWith(prefix) ? error : prefix + error;
}

}  // namespace

// A null `changed` is replaced by a flag of the view's own, so `*changed_` can be read and written
// without a check. A flag that is passed in is reset to false here.
ProjectTrashView::ProjectTrashView(QString root, ProjectFileManager files, RevealFolder reveal, AppDialog* dialog,
                                   std::shared_ptr<bool> changed, QWidget* parent)
    : QWidget(parent),
      root_(std::move(root)),
      files_(std::move(files)),
      reveal_(std::move(reveal)),
      changed_(changed ? std::move(changed) : std::make_shared<bool>(false)),
      dialog_(dialog) {
  setObjectName(QStringLiteral("trash-dialog"));
  *changed_ = false;
  const AppPalette pal = AppPalette::of(this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(0);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(iconLabel(Glyph::trash, pal.accent, 18, this));
  QLabel* title = plainLabel(QStringLiteral("回收站"), this);
  setTextRole(title, "titleLarge");
  titleRow->addWidget(title);
  titleRow->addStretch(1);
  QToolButton* close = dialogCloseButton(QStringLiteral("trash-close"), this);
  // `dialog_` is a QPointer and may be null, in which case the button does nothing. The flag goes
  // along as the dialog's result, as with the button at the bottom.
  connect(close, &QToolButton::clicked, this, [this] {
    if (dialog_) dialog_->close(QVariant(*changed_));
  });
  titleRow->addWidget(close);
  col->addLayout(titleRow);
  col->addSpacing(12);

  auto* content = new QWidget(this);
  // The fixed size keeps the dialog from resizing as rows and the message come and go.
  content->setFixedSize(kContentWidth, kContentHeight);
  auto* body = new QVBoxLayout(content);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  QLabel* intro = plainLabel(QStringLiteral("删掉的东西都在这儿，随时能还原 —— 不点「永久删除」就不会真没。"), content);
  intro->setWordWrap(true);
  body->addWidget(intro);
  body->addSpacing(4);
  QLabel* where = elidedLabel(joinPath(root_, layout::trashFolder()), content);
  setStyleProperty(where, "pndTone", QStringLiteral("secondary"));
  body->addWidget(where);
  body->addSpacing(12);
  auto* divider = new QFrame(content);
  divider->setFixedHeight(1);
  setStyleProperty(divider, "pndRole", QStringLiteral("divider"));
  body->addWidget(divider);
  auto* scroll = new QScrollArea(content);
  // Lets list_ follow the size of the viewport, which the centred texts and the trailing stretch
  // in rebuildList need.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Made without a parent: setWidget below hands it to the scroll area, which owns it from then
  // on.
  list_ = new QWidget;
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 8, 0, 8);
  listColumn_->setSpacing(0);
  scroll->setWidget(list_);
  body->addWidget(scroll, 1);
  messageLabel_ = plainLabel(QString(), content);
  messageLabel_->setObjectName(QStringLiteral("trash-message"));
  messageLabel_->setWordWrap(true);
  messageLabel_->setVisible(false);
  body->addSpacing(8);
  body->addWidget(messageLabel_);
  col->addWidget(content);
  col->addSpacing(16);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  auto* revealButton = new QPushButton(QStringLiteral("在文件夹里打开"), this);
  revealButton->setObjectName(QStringLiteral("trash-reveal"));
  revealButton->setIcon(glyphIcon(Glyph::folder, qcolor(pal.textSecondary), 16, devicePixelRatioF()));
  connect(revealButton, &QPushButton::clicked, this, &ProjectTrashView::openFolder);
  emptyButton_ = new QPushButton(QStringLiteral("清空回收站"), this);
  emptyButton_->setObjectName(QStringLiteral("trash-empty"));
  emptyButton_->setIcon(glyphIcon(Glyph::trash, qcolor(pal.textSecondary), 16, devicePixelRatioF()));
  connect(emptyButton_, &QPushButton::clicked, this,
          [this] { spawnGuarded(emptyAll(), QStringLiteral("empty project trash")); });
  auto* done = new QPushButton(QStringLiteral("完成"), this);
  done->setObjectName(QStringLiteral("trash-done"));
  setStyleProperty(done, "pndRole", QStringLiteral("primary"));
  connect(done, &QPushButton::clicked, this, [this] {
    if (dialog_) dialog_->close(QVariant(*changed_));
  });
  actions->addWidget(revealButton);
  actions->addStretch(1);
  actions->addWidget(emptyButton_);
  actions->addWidget(done);
  col->addLayout(actions);

  // Last, because load() writes to the list column, the message label and the button for emptying.
  load();
}

void ProjectTrashView::setMessage(const QString& text) {
  message_ = text;
  messageLabel_->setText(text);
  // An empty text hides the label, so it takes no room in the layout.
  messageLabel_->setVisible(!text.isEmpty());
}

// Lists the trash synchronously between two rebuilds: the first one in the loading state, the
// second with the result. A failed listing empties entries_, so no row is left to act on. A
// successful one leaves the message alone, and the actions set theirs after calling this.
void ProjectTrashView::load() {
  loading_ = true;
  rebuildList();
  MutationResult<QList<ProjectTrashEntry>> listed = files_.listTrash(root_);
  loading_ = false;
  if (const MutationError* e = listed.errorOrNull()) {
    entries_.clear();
    setMessage(QStringLiteral("读取回收站失败：") + e->message());
  } else {
    entries_ = listed.takeValue();
  }
  rebuildList();
}

void ProjectTrashView::rebuildList() {
  // takeAt gives up the layout item but not its widget, so both are disposed of here. The widget
  // goes through deleteLater because this can run inside the clicked signal of a row's own button:
  // restore() starts at once and reloads before the signal returns. It is hidden first, since it
  // stays a child of list_ until the event loop deletes it. The stretch item has no widget.
  while (QLayoutItem* item = listColumn_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // Must follow each change of loading_ or entries_, which is why load() rebuilds after both.
  emptyButton_->setEnabled(!loading_ && !entries_.isEmpty());
  if (loading_) {
    QLabel* busy = plainLabel(QStringLiteral("正在读取…"), list_);
    busy->setAlignment(Qt::AlignCenter);
    listColumn_->addWidget(busy, 1);
    return;
  }
  if (entries_.isEmpty()) {
    QLabel* none = plainLabel(QStringLiteral("回收站是空的"), list_);
    none->setObjectName(QStringLiteral("trash-empty-text"));
    none->setAlignment(Qt::AlignCenter);
    setStyleProperty(none, "pndTone", QStringLiteral("secondary"));
    listColumn_->addWidget(none, 1);
    return;
  }
  for (const ProjectTrashEntry& e : entries_) listColumn_->addWidget(makeRow(e));
  listColumn_->addStretch(1);
}

QWidget* ProjectTrashView::makeRow(const ProjectTrashEntry& entry) {
  const AppPalette pal = AppPalette::of(this);
  auto* row = new QWidget(list_);
  row->setObjectName(QStringLiteral("trash-row-") + entry.name);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(8, 8, 8, 8);
  h->setSpacing(8);
  h->addWidget(entry.isDirectory ? iconLabel(Glyph::folder, pal.accent, 16, row)
                                 : iconLabel(Glyph::note, pal.textSecondary, 16, row),
               0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(elidedLabel(entry.name, row));
  // Without a former path the row says that the place is unknown; the time is added when the entry
  // has one.
  QString where = entry.formerPath.isEmpty() ? QStringLiteral("原位置未知（这个文件是手工放进回收站的）")
                                             : QStringLiteral("原位置：") + entry.formerPath;
  if (entry.deletedAt) where += QStringLiteral("  ·  ") + entry.deletedAt->toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  QLabel* sub = elidedLabel(where, row);
  setStyleProperty(sub, "pndTone", QStringLiteral("secondary"));
  text->addWidget(sub);
  h->addLayout(text, 1);
  auto* restoreButton = new QPushButton(QStringLiteral("还原"), row);
  restoreButton->setObjectName(QStringLiteral("trash-restore-") + entry.name);
  restoreButton->setIcon(glyphIcon(Glyph::refresh, qcolor(pal.textSecondary), 16, devicePixelRatioF()));
  // The entry is captured by value: load() replaces entries_, and a reference into the old list
  // would dangle.
  connect(restoreButton, &QPushButton::clicked, this,
          [this, entry] { spawnGuarded(restore(entry), QStringLiteral("restore from project trash")); });
  auto* purge = new QToolButton(row);
  purge->setObjectName(QStringLiteral("trash-purge-") + entry.name);
  purge->setToolTip(QStringLiteral("永久删除"));
  purge->setIcon(glyphIcon(Glyph::trash, qcolor(pal.textSecondary), 16, devicePixelRatioF()));
  setStyleProperty(purge, "pndRole", QStringLiteral("icon"));
  connect(purge, &QToolButton::clicked, this,
          [this, entry] { spawnGuarded(deleteForever(entry), QStringLiteral("delete from project trash")); });
  h->addWidget(restoreButton, 0, Qt::AlignVCenter);
  h->addWidget(purge, 0, Qt::AlignVCenter);
  return row;
}

// Restoring asks nothing and does not suspend, so unlike the two deleting actions it needs no
// QPointer.
QCoro::Task<void> ProjectTrashView::restore(ProjectTrashEntry entry) {
  const MutationResult<QString> restored = files_.restoreFromProjectTrash(root_, entry);
  if (const MutationError* e = restored.errorOrNull()) {
    setMessage(restoreFailure(e->message()));
    co_return;
  }
  *changed_ = true;
  load();
  // Set after load(), whose own text for a failed listing would otherwise replace this one.
  setMessage(QStringLiteral("已还原到：") + restored.value());
}

// `entry` is taken by value, so the coroutine keeps its copy while the question is open, even if
// the list is reloaded meanwhile.
QCoro::Task<void> ProjectTrashView::deleteForever(ProjectTrashEntry entry) {
  QPointer<ProjectTrashView> self(this);
  auto asking = askTreeConfirm(QStringLiteral("真的删掉？"),
                               QStringLiteral("「") + entry.name + QStringLiteral("」会被永久删除，回收站里也找不回来了。"),
                               QStringLiteral("永久删除"), QStringLiteral("trash-purge-confirm"), this);
  const bool confirmed = co_await std::move(asking);
  // The view may have been closed while the question stood open, so `self` is tested before a
  // member is used.
  if (!self || !confirmed) co_return;
  // `result` is named in the condition to stay alive through the block, because `e` points into
  // it.
  if (const auto result = files_.deleteTrashEntry(root_, entry); const MutationError* e = result.errorOrNull()) {
    setMessage(QStringLiteral("删除失败：") + e->message());
    co_return;
  }
  *changed_ = true;
  load();
  setMessage(QStringLiteral("「") + entry.name + QStringLiteral("」已永久删除"));
}

QCoro::Task<void> ProjectTrashView::emptyAll() {
  // With nothing listed there is no question to ask.
  if (entries_.isEmpty()) co_return;
  QPointer<ProjectTrashView> self(this);
  auto asking = askTreeConfirm(QStringLiteral("清空回收站？"),
                               QStringLiteral("里面的 ") + QString::number(entries_.size()) +
                                   QStringLiteral(" 项会被永久删除，不可恢复。"),
                               QStringLiteral("清空"), QStringLiteral("trash-empty-confirm"), this);
  const bool confirmed = co_await std::move(asking);
  if (!self || !confirmed) co_return;
  const MutationResult<int> emptied = files_.emptyTrash(root_);
  if (const MutationError* e = emptied.errorOrNull()) {
    setMessage(QStringLiteral("清空失败：") + e->message());
    co_return;
  }
  *changed_ = true;
  load();
  // This count comes from emptyTrash itself, while the question before it used the size of the
  // last listing.
  setMessage(QStringLiteral("清空完成，删掉 ") + QString::number(emptied.value()) + QStringLiteral(" 项"));
}

// Without a reveal function this does nothing, and a successful reveal leaves the message as it
// was.
void ProjectTrashView::openFolder() {
  if (!reveal_) return;
  if (const std::optional<QString> problem = reveal_(joinPath(root_, layout::trashFolder()))) {
    setMessage(*problem);
  }
}

QCoro::Task<bool> openProjectTrashDialog(QString root, ProjectFileManager files, RevealFolder reveal,
                                         QWidget* context) {
  auto changed = std::make_shared<bool>(false);
  // The view gets copies of the arguments and a share of `changed`; the coroutine keeps its own
  // share across the await.
  auto showing = showAppDialog<bool>(
      [root, files, reveal, changed](AppDialog& d) -> QWidget* {
        return new ProjectTrashView(root, files, reveal, &d, changed);
      },
      context);
  co_await std::move(showing);
  // Read from the shared flag rather than from the dialog's result, so changes are reported even
  // when the dialog was closed without one of its buttons.
  co_return *changed;
}

}  // namespace pnd
