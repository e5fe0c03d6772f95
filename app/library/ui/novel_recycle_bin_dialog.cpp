/*
 * Shows the recycled novels of a works root and lets the user restore one, purge one or purge the
 * whole bin. The view keeps the last listing and redraws its rows from that listing plus the
 * loading and busy flags. Restoring and deleting follow one path: set busy, run the shelf call on
 * a worker, clear busy, and on success list the folder again before the result message appears.
 * The view's coroutines test a guarded pointer after each wait, because the view may be destroyed
 * while work is running. The closing function wraps the view in a dialog and returns whether
 * something was changed.
 */
#include "library/ui/novel_recycle_bin_dialog.h"

#include "core/error_hooks.h"
#include "library/shelf_texts.h"
#include "library/ui/elided_label.h"
#include "library/ui/shelf_dialogs.h"
#include "shell/ui/controls.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/workspace/window_frame.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QProgressBar>
#include <QtConcurrent/QtConcurrentRun>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

}  // namespace

// The widgets must exist before the first rebuildList(), which uses list_, empty_ and done_
// without null checks. loading_ starts as true, so that first rebuild draws the progress bar and
// not the note for an empty bin.
NovelRecycleBinView::NovelRecycleBinView(QString worksRoot, NovelShelf shelf, PathRevealFunction reveal, QWidget* parent)
    : QWidget(parent), root_(std::move(worksRoot)), shelf_(std::move(shelf)), reveal_(std::move(reveal)) {
  setObjectName(QStringLiteral("novel-trash-dialog"));
  setFixedWidth(660);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(8);
  auto* head = dialogTitleRow(Glyph::trash, QStringLiteral("回收站"), QStringLiteral("novel-trash-close"), this, [this] {
    // onDone is assigned by the owner after construction, so it is tested at the click and not
    // when connecting.
    if (onDone) onDone();
  });
  col->addLayout(head);
  auto* note = plainText(QStringLiteral("这里是整本小说的回收站：删掉的书是整个文件夹挪进来的（软删除），不点「彻底删除」就不会真没，也不会自动清空。"), this, "secondary");
  note->setWordWrap(true);
  col->addWidget(note);
  auto* where = new ElidedLabel(novelRecycleBinPath(root_), this);
  where->setProperty("pndTone", QStringLiteral("tertiary"));
  col->addWidget(where);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // A fixed height keeps the dialog the same size while the rows give way to the progress bar and
  // come back.
  scroll->setFixedHeight(300);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* listHost = new QWidget(scroll);
  list_ = new QVBoxLayout(listHost);
  list_->setContentsMargins(0, 8, 0, 8);
  list_->setSpacing(4);
  scroll->setWidget(listHost);
  col->addWidget(scroll);
  messageLabel_ = plainText(QString(), this, "secondary");
  messageLabel_->setObjectName(QStringLiteral("novel-trash-message"));
  messageLabel_->setWordWrap(true);
  messageLabel_->hide();
  col->addWidget(messageLabel_);
  auto* actions = new QHBoxLayout;
  auto* revealButton = new QPushButton(QStringLiteral("在文件夹里打开"), this);
  revealButton->setObjectName(QStringLiteral("novel-trash-reveal"));
  connect(revealButton, &QPushButton::clicked, this, [this] { openFolder(); });
  actions->addWidget(revealButton);
  empty_ = new QPushButton(QStringLiteral("清空回收站"), this);
  empty_->setObjectName(QStringLiteral("novel-trash-empty"));
  connect(empty_, &QPushButton::clicked, this, [this] {
    if (!busy_) spawnGuarded(emptyAll(), QStringLiteral("novel bin empty"));
  });
  actions->addWidget(empty_);
  actions->addStretch(1);
  done_ = new QPushButton(QStringLiteral("完成"), this);
  done_->setObjectName(QStringLiteral("novel-trash-done"));
  done_->setProperty("pndRole", QStringLiteral("primary"));
  connect(done_, &QPushButton::clicked, this, [this] {
    if (onDone) onDone();
  });
  actions->addWidget(done_);
  col->addLayout(actions);
  rebuildList(std::nullopt);
  spawnGuarded(reload(), QStringLiteral("novel bin list"));
}

// The call receives the copied shelf and root as arguments, so it has no need to capture the view,
// which can be destroyed while the worker still runs. Keep it that way: a call passed in here
// should capture plain values only, as the path lambdas below do.
template <typename Call>
auto NovelRecycleBinView::offThread(Call call) const {
  // Moves and recursive deletes (with their waits between retries) must
  // not stall the window; the worker gets its own copy of the shelf.
  return QtConcurrent::run([shelf = shelf_, root = root_, call] { return call(shelf, root); });
}

// The rebuild is what applies the flag to the buttons. Passing the stored readError_ keeps the
// text of a failed listing visible when only the busy state changes.
void NovelRecycleBinView::setBusy(bool busy) {
  busy_ = busy;
  rebuildList(readError_);
}

void NovelRecycleBinView::showMessage(const QString& m) {
  message_ = m;
  messageLabel_->setText(m);
  messageLabel_->setVisible(!m.isEmpty());
}

// The old entries_ stay in place during the read but are not drawn, since rebuildList() stops
// after the progress bar while loading_ is set. Callers clear busy_ first; otherwise the list
// would still show as busy once the read is done.
QCoro::Task<void> NovelRecycleBinView::reload() {
  QPointer<NovelRecycleBinView> self(this);
  loading_ = true;
  readError_.reset();
  rebuildList(std::nullopt);
  auto listing = offThread([](const NovelShelf& shelf, const QString& root) { return shelf.listRecycleBin(root); });
  const MutationResult<QList<NovelRecycleBinEntry>> listed = co_await std::move(listing);
  if (!self) co_return;
  loading_ = false;
  // The entries are dropped on failure because rebuildList() shows the error text only when there
  // are no entries. Stale rows would hide it and offer actions on items that may be gone.
  if (const auto* e = listed.errorOrNull()) {
    entries_.clear();
    readError_ = QStringLiteral("读取回收站失败：") + e->message();
  } else {
    entries_ = listed.value();
  }
  rebuildList(readError_);
}

// Draws one of several states. Loading gives the progress bar alone. Busy gives the bar above the
// existing content with the row buttons disabled: with three entries, that is the bar and three
// inert rows. Otherwise it draws the rows, or a note that tells an unreadable bin from an empty
// one.
void NovelRecycleBinView::rebuildList(const std::optional<QString>& readError) {
  clearLayout(list_);
  QWidget* host = list_->parentWidget();
  const bool idle = !loading_ && !busy_;
  empty_->setEnabled(idle && !entries_.isEmpty());
  // Only a running change holds this button back; a plain listing alters nothing, so leaving
  // during it is allowed.
  done_->setEnabled(!busy_);
  if (loading_ || busy_) {
    auto* progress = new QProgressBar(host);
    progress->setObjectName(QStringLiteral("novel-trash-loading"));
    // A range of 0 to 0 makes Qt draw a bar without a known end, as the worker reports no
    // progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(160);
    list_->addWidget(progress, 0, Qt::AlignHCenter);
    if (loading_) {
      list_->addStretch(1);
      return;
    }
  }
  if (entries_.isEmpty()) {
    auto* text = plainText(readError ? *readError + QStringLiteral("\n读不到不代表里面没有 —— 可以点下面「在文件夹里打开」自己看一眼。")
                                 : QStringLiteral("回收站是空的\n删掉整本小说之后，它会先在这儿等你确认"),
                       host, "tertiary");
    text->setObjectName(QStringLiteral("novel-trash-empty-note"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    list_->addWidget(text);
    list_->addStretch(1);
    return;
  }
  const AppPalette pal = AppPalette::of(this);
  QPointer<NovelRecycleBinView> self(this);
  for (const NovelRecycleBinEntry& e : entries_) {
    auto* row = new QFrame(host);
    row->setProperty("pndRole", QStringLiteral("card"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setPixmap(glyphIcon(e.isFolder ? Glyph::folder : Glyph::note, qcolor(e.isFolder ? pal.accent : pal.textSecondary), 16)
                        .pixmap(16, 16));
    h->addWidget(icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* name = new ElidedLabel(e.displayName, row);
    name->setToolTip(e.path);
    text->addWidget(name);
    text->addWidget(plainText(QStringLiteral("删于 ") + (e.deletedAt ? formatDateTimeMinute(*e.deletedAt) : QStringLiteral("删除时间未知")) +
                              QStringLiteral("  ·  里面 ") + QString::number(e.markdownCount) + QStringLiteral(" 个 .md 文件"),
                          row, "tertiary"));
    h->addLayout(text, 1);
    auto* restore = new QPushButton(QStringLiteral("还原"), row);
    restore->setObjectName(QStringLiteral("novel-trash-restore-") + e.entryName);
    restore->setEnabled(idle);
    // The entry is captured by value because the next reload replaces entries_, and e is only a
    // reference into that list.
    connect(restore, &QPushButton::clicked, this, [self, e] {
      if (self) spawnGuarded(self->restore(e), QStringLiteral("novel bin restore"));
    });
    h->addWidget(restore);
    auto* purge = new QToolButton(row);
    purge->setObjectName(QStringLiteral("novel-trash-purge-") + e.entryName);
    purge->setToolTip(QStringLiteral("彻底删除（回收站里也找不回来了）"));
    purge->setProperty("pndRole", QStringLiteral("icon"));
    purge->setIcon(glyphIcon(Glyph::trash, qcolor(pal.textSecondary), 16));
    purge->setEnabled(idle);
    connect(purge, &QToolButton::clicked, this, [self, e] {
      if (self) spawnGuarded(self->deleteForever(e), QStringLiteral("novel bin purge"));
    });
    h->addWidget(purge);
    list_->addWidget(row);
  }
  list_->addStretch(1);
}

// The entry is a by-value parameter so that it lives in the coroutine frame; its name is still
// needed after the reload has replaced entries_. A failed restore leaves the listing as it was and
// only reports the error.
QCoro::Task<void> NovelRecycleBinView::restore(NovelRecycleBinEntry entry) {
  QPointer<NovelRecycleBinView> self(this);
  if (busy_) co_return;
  setBusy(true);
  const QString path = entry.path;
  auto restoring = offThread(
      [path](const NovelShelf& shelf, const QString& root) { return shelf.restoreFromRecycleBin(path, root); });
  const MutationResult<QPair<QString, QString>> restored = co_await std::move(restoring);
  if (!self) co_return;
  // Cleared before the error check so that both outcomes enable the buttons again.
  setBusy(false);
  if (const auto* e = restored.errorOrNull()) {
    showMessage(QStringLiteral("还原失败：") + e->message());
    co_return;
  }
  // Set before the reload, so the restore still counts as a change if the view is closed during
  // the listing or the listing fails.
  changed_ = true;
  auto reloading = reload();
  co_await std::move(reloading);
  if (!self) co_return;
  // The first value of the pair is the name the novel received in the works folder. When it
  // differs from the displayed name, the message gives both, so the user can find the restored
  // copy beside the one that already had the name.
  const QString finalName = restored.value().first;
  showMessage(finalName == entry.displayName
                  ? QString(QStringLiteral("「") + entry.displayName + QStringLiteral("」已还原到小说目录"))
                  : QStringLiteral("「") + entry.displayName + QStringLiteral("」已还原为「") + finalName +
                        QStringLiteral("」—— 小说目录里已经有同名的一份，没覆盖它"));
}

// Busy is not set while the question is open, because nothing has been touched yet and a refusal
// then needs no cleanup.
QCoro::Task<void> NovelRecycleBinView::deleteForever(NovelRecycleBinEntry entry) {
  QPointer<NovelRecycleBinView> self(this);
  if (busy_) co_return;
  auto asking = askConfirm({QStringLiteral("彻底删除这本？"),
                            QStringLiteral("「") + entry.displayName + QStringLiteral("」会被彻底删除 —— 整个文件夹连里面的 ") +
                                QString::number(entry.markdownCount) + QStringLiteral(" 个 .md 文件一起没，回收站里也找不回来了。"),
                            QStringLiteral("彻底删除"), QStringLiteral("novel-trash-purge-confirm"),
                            QStringLiteral("novel-trash-purge-cancel")},
                           this);
  const bool confirmed = co_await std::move(asking);
  // busy_ is tested a second time because another action may have started while the question was
  // open. The test of self has to come first, as self->busy_ reads the view.
  if (!self || !confirmed || self->busy_) co_return;
  setBusy(true);
  const QString path = entry.path;
  auto deleting = offThread(
      [path](const NovelShelf& shelf, const QString& root) { return shelf.deleteFromRecycleBin(path, root); });
  const VoidResult deleted = co_await std::move(deleting);
  if (!self) co_return;
  setBusy(false);
  if (const auto* e = deleted.errorOrNull()) {
    showMessage(QStringLiteral("彻底删除失败：") + e->message());
    co_return;
  }
  changed_ = true;
  auto reloading = reload();
  co_await std::move(reloading);
  if (!self) co_return;
  showMessage(QStringLiteral("「") + entry.displayName + QStringLiteral("」已彻底删除"));
}

// The question counts the entries last listed, but the worker gets only the root and empties what
// the folder holds by then. The final message therefore uses the number the shelf returns and not
// entries_.size().
QCoro::Task<void> NovelRecycleBinView::emptyAll() {
  QPointer<NovelRecycleBinView> self(this);
  if (entries_.isEmpty() || busy_) co_return;
  auto asking = askConfirm({QStringLiteral("清空回收站？"),
                            QStringLiteral("里面的 ") + QString::number(entries_.size()) +
                                QStringLiteral(" 项会被彻底删除，回收站里也找不回来了。"),
                            QStringLiteral("彻底删除"), QStringLiteral("novel-trash-empty-confirm"),
                            QStringLiteral("novel-trash-empty-cancel")},
                           this);
  const bool confirmed = co_await std::move(asking);
  if (!self || !confirmed || self->busy_) co_return;
  setBusy(true);
  auto emptying = offThread([](const NovelShelf& shelf, const QString& root) { return shelf.emptyRecycleBin(root); });
  const MutationResult<int> emptied = co_await std::move(emptying);
  if (!self) co_return;
  setBusy(false);
  if (const auto* e = emptied.errorOrNull()) {
    // Unlike a failed restore or single purge, a failed emptying lists again: some items may
    // already be deleted, and the rows should match what is left. The error is shown after that,
    // once the list is up to date.
    auto reloading = reload();
    co_await std::move(reloading);
    if (!self) co_return;
    showMessage(QStringLiteral("清空失败：") + e->message());
    co_return;
  }
  changed_ = true;
  auto reloading = reload();
  co_await std::move(reloading);
  if (!self) co_return;
  showMessage(QStringLiteral("清空完成，彻底删掉 ") + QString::number(emptied.value()) + QStringLiteral(" 项"));
}

// The folder is created first, so a bin that was never used can be opened too; mkpath() also
// succeeds when the folder is already there.
void NovelRecycleBinView::openFolder() {
  QDir().mkpath(novelRecycleBinPath(root_));
  if (const auto error = revealProjectPath(reveal_, root_, QString::fromUtf16(kNovelRecycleBinName))) showMessage(*error);
}

// The view's changed() flag travels through the dialog as a QVariant. A dialog that ends without a
// result gives nullopt, which is reported as false.
QCoro::Task<bool> showNovelRecycleBin(QString worksRoot, PathRevealFunction reveal, QWidget* context) {
  auto showing = showAppDialog<bool>(
      [worksRoot, reveal](AppDialog& d) -> QWidget* {
        auto* view = new NovelRecycleBinView(worksRoot, NovelShelf(), reveal);
        view->onDone = [&d, view] { d.close(QVariant(view->changed())); };
        return view;
      },
      context);
  const std::optional<bool> changed = co_await std::move(showing);
  co_return changed.value_or(false);
}

}  // namespace pnd
