/*
 * Lists the novels of the works folder in a dialog that ends with a single choice for its caller.
 * Opening, creating, importing, exporting and closing are not carried out here: the view only
 * passes a choice through onChoose, and the caller acts on it. Renaming and moving to the recycle
 * bin do run inside the view, which then lists the folder again, except that renaming the current
 * novel ends the dialog at once with its new folder. As in the recycle bin view, coroutines check
 * that the view still exists after each wait.
 */
#include "library/ui/novel_switcher_dialog.h"

#include "core/error_hooks.h"
#include "core/text.h"
#include "library/shelf_texts.h"
#include "library/ui/elided_label.h"
#include "library/ui/novel_library_screen.h"
#include "library/ui/shelf_dialogs.h"
#include "projects/store/project_directory.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// A card that acts as one large button, since QFrame has no clicked signal. The rename and trash
// buttons inside it take their own mouse events, so pressing them does not also open the novel.
class SwitcherRow : public QFrame {
 public:
  SwitcherRow(std::function<void()> tap, QWidget* parent) : QFrame(parent), tap_(std::move(tap)) {
    setCursor(Qt::PointingHandCursor);
    setProperty("pndRole", QStringLiteral("card"));
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release position is relative to the row, so dragging off the card before letting go
    // cancels the tap: a release at x = -5 is outside rect(). Nothing may follow tap_(), which can
    // lead to the dialog closing and this row going away.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) tap_();
  }

 private:
  std::function<void()> tap_;
};

}  // namespace

// Builds the command bar and an empty list; the rows appear when the reload started at the end has
// finished.
NovelSwitcherView::NovelSwitcherView(NovelSwitcherInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("novel-switcher"));
  setFixedWidth(740);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(8);
  auto* head = dialogTitleRow(Glyph::book, QStringLiteral("切换小说项目"), QStringLiteral("switcher-close"), this,
                              [this] { choose(std::nullopt); });
  col->addLayout(head);

  // An unset path and an empty one both mean that no novel is open, the same rule as in
  // isCurrent().
  const bool open = in_.currentNovelPath && !in_.currentNovelPath->isEmpty();
  // One entry per command button, with the reason given when it is unavailable. The callbacks in
  // the inputs are only tested for presence here and never run. Export has two possible reasons:
  // with exportCurrent set and no novel open, enabled is true && false, so false, and the hint
  // asks to open a novel first; without the callback the hint says that export is not ready.
  const struct {
    const char16_t* label;
    const char16_t* key;
    NovelSwitcherChoice::Kind kind;
    bool enabled;
    const char16_t* notReady;
  } commands[] = {
      {u"新建小说", u"switcher-new", NovelSwitcherChoice::Kind::newNovel, bool(in_.startNewNovel), u"新建小说还没有做好"},
      {u"导入项目包", u"switcher-import", NovelSwitcherChoice::Kind::importPackage, bool(in_.importPackage), u"导入项目包还没有做好"},
      {u"导出这本", u"switcher-export", NovelSwitcherChoice::Kind::exportCurrent, bool(in_.exportCurrent) && open,
       in_.exportCurrent ? u"先打开一本小说" : u"导出项目包还没有做好"},
      {u"回收站", u"switcher-trash", NovelSwitcherChoice::Kind::recycleBin, true, u""},
      {u"关闭当前小说", u"switcher-close-current", NovelSwitcherChoice::Kind::closeCurrent, open, u"先打开一本小说"},
  };
  auto* bar = new QHBoxLayout;
  bar->setSpacing(8);
  for (const auto& c : commands) {
    auto* b = new QPushButton(QString::fromUtf16(c.label), this);
    b->setObjectName(QString::fromUtf16(c.key));
    if (c.kind == NovelSwitcherChoice::Kind::newNovel) b->setProperty("pndRole", QStringLiteral("primary"));
    // Copied because c refers to the local table, which is gone by the time the button is clicked.
    const NovelSwitcherChoice::Kind kind = c.kind;
    connect(b, &QPushButton::clicked, this, [this, kind] { choose(NovelSwitcherChoice{kind, {}}); });
    if (!c.enabled) markNotReady(b, QString::fromUtf16(c.notReady));
    bar->addWidget(b);
  }
  bar->addStretch(1);
  col->addLayout(bar);
  auto* divider = new QFrame(this);
  divider->setProperty("pndRole", QStringLiteral("divider"));
  divider->setFixedHeight(1);
  col->addWidget(divider);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFixedHeight(300);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* host = new QWidget(scroll);
  list_ = new QVBoxLayout(host);
  list_->setContentsMargins(0, 8, 0, 8);
  list_->setSpacing(4);
  scroll->setWidget(host);
  col->addWidget(scroll);
  messageLabel_ = plainText(QString(), this, "secondary");
  messageLabel_->setObjectName(QStringLiteral("switcher-message"));
  messageLabel_->hide();
  col->addWidget(messageLabel_);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* done = new QPushButton(QStringLiteral("关闭"), this);
  done->setObjectName(QStringLiteral("switcher-done"));
  connect(done, &QPushButton::clicked, this, [this] { choose(std::nullopt); });
  actions->addWidget(done);
  col->addLayout(actions);
  spawnGuarded(reload(), QStringLiteral("switcher reload"));
}

// Folders are compared through sameNovelFolder(), the library's own rule, and not as raw strings,
// so this dialog and the library screen agree on which novel is open.
bool NovelSwitcherView::isCurrent(const Project& project) const {
  return in_.currentNovelPath && !in_.currentNovelPath->isEmpty() && sameNovelFolder(*in_.currentNovelPath, project.directoryPath);
}

// The single way out of the view. nullopt means it was closed without choosing; without an
// onChoose handler the call does nothing.
void NovelSwitcherView::choose(std::optional<NovelSwitcherChoice> choice) {
  if (onChoose) onChoose(std::move(choice));
}

void NovelSwitcherView::showMessage(const QString& m) {
  message_ = m;
  messageLabel_->setText(m);
  messageLabel_->setVisible(!m.isEmpty());
}

// A failed listing keeps the novels of the previous one and adds the error message, so the rows do
// not vanish over one bad read. The rebuild and the reloaded() signal follow in both cases, so a
// listener must not take the signal as a sign of success.
QCoro::Task<void> NovelSwitcherView::reload() {
  QPointer<NovelSwitcherView> self(this);
  // Being a local of the coroutine, the directory object stays alive in its frame across the wait
  // below.
  ProjectDirectory directory(in_.repository);
  auto listing = directory.listProjects(in_.worksRoot);
  auto listed = co_await std::move(listing);
  if (!self) co_return;
  if (const auto* e = listed.errorOrNull()) {
    showMessage(QStringLiteral("读取小说目录失败：") + e->message());
  } else {
    novels_ = listed.value().novels;
  }
  rebuild();
  Q_EMIT reloaded();
}

// Also decides anew which row is the current novel, so the badge and the accent colour are right
// only as of the last rebuild.
void NovelSwitcherView::rebuild() {
  clearLayout(list_);
  QWidget* host = list_->parentWidget();
  if (novels_.isEmpty()) {
    auto* empty = plainText(QStringLiteral("小说目录还是空的\n点上面的「新建小说」开始写第一本"), host, "tertiary");
    empty->setAlignment(Qt::AlignCenter);
    list_->addWidget(empty);
    list_->addStretch(1);
    return;
  }
  const AppPalette pal = AppPalette::of(this);
  QPointer<NovelSwitcherView> self(this);
  for (const Project& p : novels_) {
    const bool current = isCurrent(p);
    // Each handler holds its own copy of the project, because a reload replaces novels_ while p is
    // just a reference into it.
    auto* row = new SwitcherRow([self, p] { if (self) self->tapRow(p); }, host);
    row->setObjectName(QStringLiteral("switcher-open-") + p.name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setPixmap(glyphIcon(current ? Glyph::book : Glyph::folder, qcolor(current ? pal.accent : pal.textSecondary), 16).pixmap(16, 16));
    h->addWidget(icon);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(plainText(p.name, row));
    if (current) {
      auto* badge = plainText(QStringLiteral("当前"), row, "accent");
      badge->setObjectName(QStringLiteral("switcher-current-badge"));
      titleRow->addWidget(badge);
    }
    titleRow->addStretch(1);
    text->addLayout(titleRow);
    // The update time is stored as milliseconds since the epoch; fromMSecsSinceEpoch() turns it
    // into local time for display.
    auto* where = new ElidedLabel(p.directoryPath + QStringLiteral("  ·  ") +
                                      formatDateTimeMinute(QDateTime::fromMSecsSinceEpoch(p.updatedAt.at.millis())),
                                  row);
    where->setProperty("pndTone", QStringLiteral("tertiary"));
    text->addWidget(where);
    h->addLayout(text, 1);
    auto* rename = new QToolButton(row);
    rename->setObjectName(QStringLiteral("switcher-rename-") + p.name);
    rename->setToolTip(QStringLiteral("重命名"));
    rename->setProperty("pndRole", QStringLiteral("icon"));
    rename->setIcon(glyphIcon(Glyph::note, qcolor(pal.textSecondary), 16));
    connect(rename, &QToolButton::clicked, this, [self, p] {
      if (self) spawnGuarded(self->rename(p), QStringLiteral("switcher rename"));
    });
    h->addWidget(rename);
    auto* trash = new QToolButton(row);
    trash->setObjectName(QStringLiteral("switcher-delete-") + p.name);
    trash->setToolTip(QStringLiteral("移到回收站"));
    trash->setProperty("pndRole", QStringLiteral("icon"));
    trash->setIcon(glyphIcon(Glyph::trash, qcolor(pal.textSecondary), 16));
    connect(trash, &QToolButton::clicked, this, [self, p] {
      if (self) spawnGuarded(self->confirmMoveToRecycleBin(p), QStringLiteral("switcher trash"));
    });
    h->addWidget(trash);
    list_->addWidget(row);
  }
  list_->addStretch(1);
}

// Tapping the open novel leaves the dialog up with a message, so the caller is not asked to open
// the same folder again. Another novel ends the dialog with its folder as the choice.
void NovelSwitcherView::tapRow(const Project& project) {
  if (isCurrent(project)) {
    showMessage(QStringLiteral("「") + project.name + QStringLiteral("」已经打开了"));
    return;
  }
  choose(NovelSwitcherChoice{NovelSwitcherChoice::Kind::open, project.directoryPath});
}

// A cancelled name question ends here with nothing changed. A failed rename reports its error and
// keeps the dialog open with the same rows.
QCoro::Task<void> NovelSwitcherView::rename(Project project) {
  QPointer<NovelSwitcherView> self(this);
  auto asking = askNovelName(project.name, this);
  const std::optional<QString> entered = co_await std::move(asking);
  if (!self || !entered) co_return;
  // Worked out before the rename, while the project's path still names the existing folder, and
  // after the question, so it reflects the moment of the action. Only the open novel can have
  // pending chapter saves in this dialog's inputs; for the others an empty function is passed and
  // there is nothing to flush.
  const bool wasCurrent = isCurrent(project);
  auto renaming =
      renameNovelAfterFlush(shelf_, project.directoryPath, *entered, wasCurrent ? in_.flushOpenChapters : nullptr);
  const MutationResult<QString> renamed = co_await std::move(renaming);
  if (!self) co_return;
  if (const auto* e = renamed.errorOrNull()) {
    showMessage(QStringLiteral("改名失败：") + e->message());
    co_return;
  }
  // The open novel's old path no longer exists after the rename, so the caller is told to open it
  // at the new folder. A reload would be wasted, as the dialog is finished with this choice.
  if (wasCurrent) {
    choose(NovelSwitcherChoice{NovelSwitcherChoice::Kind::open, renamed.value()});
    co_return;
  }
  auto reloading = reload();
  co_await std::move(reloading);
  if (!self) co_return;
  showMessage(QStringLiteral("已改名为「") + *entered + QStringLiteral("」"));
}

// Follows the same steps as rename(): ask, note whether it is the open novel, flush only then, and
// move the folder. An error stops before the reload, so the row of a novel that was not moved
// stays in place.
QCoro::Task<void> NovelSwitcherView::confirmMoveToRecycleBin(Project project) {
  QPointer<NovelSwitcherView> self(this);
  auto asking = askConfirm(novelTrashConfirm(project.name, in_.worksRoot, QStringLiteral("switcher-trash-confirm"),
                                             QStringLiteral("switcher-trash-cancel")),
                           this);
  const bool confirmed = co_await std::move(asking);
  if (!self || !confirmed) co_return;
  const bool wasCurrent = isCurrent(project);
  auto moving = moveNovelToRecycleBinAfterFlush(shelf_, project.directoryPath, in_.worksRoot,
                                                wasCurrent ? in_.flushOpenChapters : nullptr);
  const MutationResult<QString> moved = co_await std::move(moving);
  if (!self) co_return;
  if (const auto* e = moved.errorOrNull()) {
    showMessage(QStringLiteral("移到回收站失败：") + e->message());
    co_return;
  }
  auto reloading = reload();
  co_await std::move(reloading);
  if (!self) co_return;
  showMessage(QStringLiteral("「") + project.name + QStringLiteral("」已移到回收站（在小说列表的回收站里可以还原或彻底删除）"));
  // This has to be the last step, because the choice closes the dialog. It carries no folder: the
  // kind alone tells the caller that the novel it had open is now in the recycle bin.
  if (wasCurrent) choose(NovelSwitcherChoice{NovelSwitcherChoice::Kind::currentTrashed, {}});
}

// The choice travels in a shared value and not as the dialog's result, which is a plain bool that
// is ignored here. The handler runs long after the builder lambda has returned, so both it and
// this coroutine share ownership. If the dialog ends without the handler running, the value is
// still nullopt, the same as closing without a choice.
QCoro::Task<std::optional<NovelSwitcherChoice>> showNovelSwitcher(NovelSwitcherInputs inputs, QWidget* context) {
  auto choice = std::make_shared<std::optional<NovelSwitcherChoice>>();
  auto showing = showAppDialog<bool>(
      [inputs, choice](AppDialog& d) -> QWidget* {
        auto* view = new NovelSwitcherView(inputs);
        view->onChoose = [&d, choice](std::optional<NovelSwitcherChoice> c) {
          *choice = std::move(c);
          // Closing comes after the choice is stored, since it lets the waiting coroutine go on
          // and read the value.
          d.close(QVariant(true));
        };
        return view;
      },
      context);
  co_await std::move(showing);
  co_return *choice;
}

}  // namespace pnd
