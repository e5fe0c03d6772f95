/*
 * Shows the memo board: a rail of groups, a search field, and either a grid of cards or the editor
 * of one memo. The widgets hold no lasting state; rebuild() throws the whole body away and makes
 * it again from the store and a few panel members: the selected group, the search text, the open
 * memo's id, its working text and the unsaved flag. Controls change those members and rebuild, or
 * call the store, whose changed signal leads to the same rebuild. Since a rebuild may replace the
 * very widget that asked for it, old widgets are deleted late and several handlers defer their
 * work to the event loop. Creating or renaming a group and both deletions are coroutines that wait
 * for a dialog and then check that the panel still exists.
 */
#include "projects/ui/memo_panel.h"

#include "core/error_hooks.h"
#include "core/text.h"
#include "projects/ui/tree_dialogs.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// Marks a drag as a memo card, so that drags of text or files are not accepted; the payload is the
// memo's id in UTF-8.
constexpr char kCardMime[] = "application/x-pendraleth-memo-card";
const QRgb kPinGold = qRgb(201, 169, 110);
const QRgb kDirtyOrange = qRgb(221, 91, 0);

QPushButton* textButton(const QString& text, const QString& key, QWidget* parent, bool filled = false) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  if (filled) setStyleProperty(b, "pndRole", QStringLiteral("primary"));
  return b;
}

// One memo as a card: a tap opens it, a press held for the long-press time
// arms a drag, and another card dropped on it takes its place.
class MemoCard : public QFrame {
 public:
  // The card keeps the memo's id but not the memo, and its labels are filled once here; a changed
  // memo shows up when a rebuild makes a new card.
  MemoCard(MemoPanel* panel, const Memo& memo, const QString& groupName, bool draggable, QWidget* parent)
      : QFrame(parent), panel_(panel), id_(memo.id), draggable_(draggable) {
    setObjectName(QStringLiteral("memo-card-") + memo.id);
    setStyleProperty(this, "pndRole", QStringLiteral("card"));
    setFixedHeight(148);
    setMaximumWidth(232);
    setMinimumWidth(180);
    // A card that cannot be dragged takes no drops either, so reordering is switched off at both
    // ends.
    setAcceptDrops(draggable);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 10, 8, 8);
    QLabel* title = plainLabel(memo.title(), this);
    setStyleProperty(title, "pndWeight", QStringLiteral("600"));
    col->addWidget(title);
    QLabel* preview = plainLabel(memo.preview(), this);
    preview->setWordWrap(true);
    preview->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setStyleProperty(preview, "pndTone", QStringLiteral("secondary"));
    col->addWidget(preview, 1);
    auto* foot = new QHBoxLayout;
    QLabel* group = plainLabel(groupName, this);
    setStyleProperty(group, "pndTone", QStringLiteral("secondary"));
    foot->addWidget(group, 1);
    auto* pin = new QToolButton(this);
    pin->setObjectName(QStringLiteral("memo-pin-") + memo.id);
    pin->setToolTip(memo.pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶"));
    pin->setText(memo.pinned ? QStringLiteral("★") : QStringLiteral("☆"));
    const AppPalette pal = AppPalette::of(this);
    setStyleProperty(pin, "pndRole", QStringLiteral("icon"));
    pin->setStyleSheet(QStringLiteral("color: %1; border: none; background: transparent;")
                           .arg(qcolor(memo.pinned ? kPinGold : pal.textSecondary).name()));
    // The handler captures a copy of the id and the panel, not the card, so it reads nothing from
    // a card that a rebuild may already have marked for deletion.
    const QString id = memo.id;
    QObject::connect(pin, &QToolButton::clicked, panel, [panel, id] { panel->store()->togglePinned(id); });
    foot->addWidget(pin);
    col->addLayout(foot);
    longPress_.setSingleShot(true);
    longPress_.setInterval(MemoPanel::kLongPressMs);
    // On a card that is not draggable the timer still runs out without arming anything, so a long
    // hold there is neither a drag nor a tap.
    QObject::connect(&longPress_, &QTimer::timeout, this, [this] { armed_ = draggable_; });
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    pressPos_ = e->position().toPoint();
    armed_ = false;
    longPress_.start();
  }
  // Needs the long press first and then at least 4 pixels of travel, horizontal and vertical added
  // up: a move of (2, 1) from the press point counts 3 and is ignored, (3, 1) counts 4 and starts
  // the drag. Moving before the timer fires does not cancel the press.
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!armed_ || (e->position().toPoint() - pressPos_).manhattanLength() < 4) return;
    // The press state is cleared before exec(), which returns only when the drag has ended while
    // other events are still handled; nothing of the card is read after it.
    armed_ = false;
    longPress_.stop();
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kCardMime), id_.toUtf8());
    drag->setMimeData(data);
    drag->setPixmap(grab());
    drag->exec(Qt::MoveAction);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A running timer means the button came up before the long-press time, which is what tells a
    // tap from a hold; it must be read before stop(). Letting go outside the card cancels the tap.
    const bool tap = longPress_.isActive() && rect().contains(e->position().toPoint());
    longPress_.stop();
    armed_ = false;
    if (tap) {
      QPointer<MemoPanel> panel(panel_);
      const QString id = id_;
      // Opening the memo rebuilds the body and drops this card, so it waits until the mouse
      // handler has returned. The id is copied because the card may be gone by then.
      QTimer::singleShot(0, panel, [panel, id] {
        if (panel) panel->openMemo(id);
      });
    }
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasFormat(QString::fromLatin1(kCardMime))) e->acceptProposedAction();
  }
  // This card is the target and the payload names the dragged one. The reorder is put off to the
  // event loop, because it can replace the cards while the drop is still being delivered.
  void dropEvent(QDropEvent* e) override {
    const QString dragged = QString::fromUtf8(e->mimeData()->data(QString::fromLatin1(kCardMime)));
    e->acceptProposedAction();
    QPointer<MemoPanel> panel(panel_);
    const QString target = id_;
    QTimer::singleShot(0, panel, [panel, dragged, target] {
      if (panel) panel->dropCard(dragged, target);
    });
  }

 private:
  MemoPanel* panel_;
  QString id_;
  bool draggable_;
  // True from the long-press timeout until the drag starts, the button is released or a new press
  // begins.
  bool armed_ = false;
  QPoint pressPos_;
  QTimer longPress_;
};

}  // namespace

// Without a store the panel creates and owns one from `ownPath` and `worksRoot`, which are
// otherwise unused. A store passed in is not owned and has to outlive the panel.
MemoPanel::MemoPanel(MemoStore* store, QString ownPath, std::optional<QString> worksRoot, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("memo-panel"));
  if (!store) {
    owned_ = std::make_unique<MemoStore>(std::move(ownPath), std::move(worksRoot));
    store = owned_.get();
  }
  store_ = store;
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  toast_ = new SnackBar(this);
  // When the edited memo is no longer in the store, whoever removed it, the editor state is
  // dropped before the rebuild. On other changes the unsaved text stays in editorText_ and
  // reappears in the new editor.
  connect(store_, &MemoStore::changed, this, [this] {
    if (editing_ && !store_->findMemo(*editing_)) {
      editing_.reset();
      dirty_ = false;
    }
    rebuild();
  });
  // Loading comes after the connection, so a changed signal sent during load() already builds the
  // body; the check below covers a load that has not signalled yet.
  store_->load();
  if (!body_) rebuild();
}

MemoPanel::~MemoPanel() = default;

void MemoPanel::notice(const QString& text) {
  lastNotice_ = text;
  toast_->show(text, 4000);
}

// A search replaces the group filter instead of narrowing it. Text of spaces alone counts as no
// search.
QList<Memo> MemoPanel::shownMemos() const {
  const QString q = trimmed(search_);
  return q.isEmpty() ? store_->memosInGroup(selected_) : store_->search(q);
}

// The full list and search results can mix memos of several groups, while a drop rearranges the
// order within one group.
bool MemoPanel::canReorder() const {
  return trimmed(search_).isEmpty() && selected_ != QLatin1String(MemoStore::kAllGroups);
}

// Leaves search_ alone, so during a search the cards remain the search hits and only the heading,
// the count and the rail follow the new group.
void MemoPanel::selectGroup(const QString& id) {
  selected_ = id;
  editing_.reset();
  dirty_ = false;
  rebuild();
}

// Copies the stored text into editorText_, the working copy the editor writes to. An unknown id is
// ignored, which matters because a tap arrives here late and the memo may have been deleted
// meanwhile.
void MemoPanel::openMemo(const QString& id) {
  const std::optional<Memo> memo = store_->findMemo(id);
  if (!memo) return;
  editing_ = id;
  editorText_ = memo->text;
  dirty_ = false;
  rebuild();
}

// The members are settled before the store is called, since a changed signal sent during the call
// rebuilds the panel from them. The id is copied first because closing resets editing_.
void MemoPanel::saveEditor(bool close) {
  if (!editing_) return;
  const QString id = *editing_;
  dirty_ = false;
  if (close) editing_.reset();
  store_->updateMemoText(id, editorText_);
  if (!close) notice(QStringLiteral("已保存"));
}

// Hands selected_ over as it is, even when it stands for all groups, and opens nothing if the
// store returns no memo.
void MemoPanel::newMemo() {
  if (const std::optional<Memo> m = store_->createMemo(selected_)) openMemo(m->id);
}

// The dragged card takes the target's index and the ones between shift: with A, B, C, dropping A
// on C gives B, C, A, and dropping C on A gives C, A, B. The conditions are checked again here
// because the call is deferred, and the search, group or list may have changed since the drop; an
// id not on show ends it.
void MemoPanel::dropCard(const QString& draggedId, const QString& targetId) {
  if (!canReorder() || draggedId == targetId) return;
  QStringList ids;
  for (const Memo& m : shownMemos()) ids << m.id;
  const qsizetype from = ids.indexOf(draggedId);
  const qsizetype to = ids.indexOf(targetId);
  if (from < 0 || to < 0) return;
  ids.move(from, to);
  store_->reorder(ids);
}

QCoro::Task<bool> MemoPanel::confirm(QString title, QString message) {
  auto asking = askTreeConfirm(title, message, QStringLiteral("删除"), QStringLiteral("memo-confirm-delete"), this);
  co_return co_await std::move(asking);
}

QCoro::Task<std::optional<QString>> MemoPanel::promptName(QString initial, QString title) {
  TextPrompt prompt;
  prompt.title = std::move(title);
  prompt.prefill = std::move(initial);
  prompt.label = QStringLiteral("分组名");
  prompt.maxLength = 16;
  prompt.keyPrefix = QStringLiteral("memo-prompt");
  auto asking = askText(std::move(prompt), this);
  co_return co_await std::move(asking);
}

// The panel can be destroyed while the prompt is open, so `self` is tested before any member is
// used after the wait. A cancelled or blank name changes nothing.
QCoro::Task<void> MemoPanel::createGroup() {
  QPointer<MemoPanel> self(this);
  auto asking = promptName(QString(), QStringLiteral("新建分组"));
  const std::optional<QString> name = co_await std::move(asking);
  if (!self || !name || trimmed(*name).isEmpty()) co_return;
  const MemoGroup g = store_->addGroup(*name);
  selectGroup(g.id);
}

// The id is taken by value: a coroutine keeps its own copy of such a parameter across the wait,
// while a reference could outlast what it refers to.
QCoro::Task<void> MemoPanel::renameGroup(QString id) {
  QPointer<MemoPanel> self(this);
  QString current;
  for (const MemoGroup& g : store_->groups()) {
    if (g.id == id) current = g.name;
  }
  auto asking = promptName(current, QStringLiteral("重命名分组"));
  const std::optional<QString> name = co_await std::move(asking);
  if (!self || !name || trimmed(*name).isEmpty()) co_return;
  store_->renameGroup(id, *name);
}

QCoro::Task<void> MemoPanel::confirmDeleteGroup(QString id) {
  QPointer<MemoPanel> self(this);
  if (id == QLatin1String(MemoStore::kAllGroups)) co_return;
  // Refused before any dialog opens, because new memos need a group to go into.
  if (store_->groups().size() <= 1) {
    notice(QStringLiteral("至少要留一个分组 —— 否则新备忘没地方放"));
    co_return;
  }
  QString name;
  for (const MemoGroup& g : store_->groups()) {
    if (g.id == id) name = g.name;
  }
  // Counted before the question only to word the warning.
  const int count = store_->countInGroup(id);
  auto asking = confirm(QStringLiteral("删除分组「") + name + QStringLiteral("」？"),
                        count > 0 ? QStringLiteral("里面的 ") + QString::number(count) +
                                        QStringLiteral(" 条备忘会一起删除，无法恢复。")
                                  : QStringLiteral("这个分组是空的。"));
  const bool yes = co_await std::move(asking);
  if (!self || !yes) co_return;
  // selected_ is read after the wait, so a group picked while the dialog was open is kept; only
  // when the deleted group is the current one does the panel fall back to all groups.
  if (store_->deleteGroup(id) && selected_ == id) selectGroup(QString::fromLatin1(MemoStore::kAllGroups));
}

QCoro::Task<void> MemoPanel::confirmDeleteMemo(QString id) {
  QPointer<MemoPanel> self(this);
  const std::optional<Memo> memo = store_->findMemo(id);
  if (!memo) co_return;
  auto asking = confirm(QStringLiteral("删除这条备忘？"),
                        QStringLiteral("「") + memo->title() + QStringLiteral("」删除后无法恢复。"));
  const bool yes = co_await std::move(asking);
  if (!self || !yes) co_return;
  // The editor is closed before the deletion, so that a rebuild set off by the store already shows
  // the cards.
  editing_.reset();
  dirty_ = false;
  store_->deleteMemo(id);
}

void MemoPanel::rebuild() {
  // Focus is read before the old body is hidden, since hiding takes the focus away from the search
  // field inside it.
  QWidget* focus = focusWidget();
  searchHadFocus_ = focus && focus->objectName() == QStringLiteral("memo-search");
  // The old body is hidden at once but deleted later: this can run inside a signal of one of its
  // own buttons, such as the one that clears the search, and deleting it here would destroy the
  // sender in mid-call.
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  auto* row = new QHBoxLayout(body_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Until the store has loaded, the body is just a waiting label, with no controls that could act
  // on missing data.
  if (!store_->isLoaded()) {
    QLabel* busy = plainLabel(QStringLiteral("正在读取…"), body_);
    busy->setAlignment(Qt::AlignCenter);
    row->addWidget(busy);
  } else {
    if (!store_->railCollapsed()) {
      row->addWidget(buildRail());
      auto* divider = new QFrame(body_);
      divider->setFixedWidth(1);
      setStyleProperty(divider, "pndRole", QStringLiteral("divider"));
      row->addWidget(divider);
    }
    row->addWidget(buildMain(), 1);
  }
  column_->addWidget(body_);
  // Shown before the focus is restored, because a field that is not yet visible cannot take the
  // focus right away.
  body_->show();
  if (searchHadFocus_) {
    // The search starts at the new body_, not at the panel, where the old body can still be a
    // child holding a field of the same name. Without this step typing would stop after the first
    // letter, as each change replaces the field.
    if (auto* field = body_->findChild<QLineEdit*>(QStringLiteral("memo-search"))) {
      field->setFocus();
      field->setCursorPosition(int(field->text().size()));
    }
  }
}

QWidget* MemoPanel::buildRail() {
  const AppPalette pal = AppPalette::of(this);
  auto* rail = new QWidget(body_);
  rail->setObjectName(QStringLiteral("memo-rail"));
  rail->setFixedWidth(176);
  auto* col = new QVBoxLayout(rail);
  col->setContentsMargins(10, 12, 10, 12);
  col->setSpacing(4);
  auto* head = new QHBoxLayout;
  QLabel* title = plainLabel(QStringLiteral("备忘录"), rail);
  setTextRole(title, "titleMedium");
  head->addWidget(title, 1);
  auto* toggle = new QToolButton(rail);
  toggle->setObjectName(QStringLiteral("memo-rail-toggle"));
  toggle->setToolTip(QStringLiteral("收起分组栏"));
  toggle->setIcon(glyphIcon(Glyph::chevronLeft, qcolor(pal.textSecondary), 16, devicePixelRatioF()));
  setStyleProperty(toggle, "pndRole", QStringLiteral("icon"));
  connect(toggle, &QToolButton::clicked, this, [this] { store_->toggleRailCollapsed(); });
  head->addWidget(toggle);
  col->addLayout(head);
  for (const MemoGroupFilter& f : store_->groupFilters()) {
    auto* entry = new QWidget(rail);
    auto* h = new QHBoxLayout(entry);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    auto* pick = new QPushButton(f.label + QStringLiteral("  ") + QString::number(f.count), entry);
    pick->setObjectName(QStringLiteral("memo-group-") + (f.isAll ? QStringLiteral("all") : f.id));
    pick->setIcon(glyphIcon(f.isAll ? Glyph::library : Glyph::folder, qcolor(pal.textSecondary), 16, devicePixelRatioF()));
    pick->setCheckable(true);
    // A click toggles the button by itself, but selectGroup() rebuilds the rail, so the mark
    // follows selected_ even when the current group is clicked again.
    pick->setChecked(f.id == selected_);
    pick->setStyleSheet(QStringLiteral("text-align: left; font-weight: %1;").arg(f.id == selected_ ? 600 : 400));
    // Copied out of the loop variable, since the handlers run long after the loop has ended.
    const QString id = f.id;
    connect(pick, &QPushButton::clicked, this, [this, id] { selectGroup(id); });
    h->addWidget(pick, 1);
    // The entry for all groups is a filter and not a group, so it gets no menu for renaming or
    // deleting.
    if (!f.isAll) {
      auto* menuButton = new QToolButton(entry);
      menuButton->setObjectName(QStringLiteral("memo-group-menu-") + f.id);
      menuButton->setToolTip(QStringLiteral("分组操作"));
      menuButton->setText(QStringLiteral("⋯"));
      setStyleProperty(menuButton, "pndRole", QStringLiteral("icon"));
      auto* menu = new QMenu(menuButton);
      QAction* rename = menu->addAction(QStringLiteral("重命名"));
      rename->setObjectName(QStringLiteral("memo-group-rename-") + f.id);
      QAction* remove = menu->addAction(QStringLiteral("删除分组"));
      remove->setObjectName(QStringLiteral("memo-group-delete-") + f.id);
      connect(rename, &QAction::triggered, this,
              [this, id] { spawnGuarded(renameGroup(id), QStringLiteral("rename memo group")); });
      connect(remove, &QAction::triggered, this,
              [this, id] { spawnGuarded(confirmDeleteGroup(id), QStringLiteral("delete memo group")); });
      // Opened by hand rather than through setMenu: a tool button with a
      // menu draws its own arrow under the "⋯".
      connect(menuButton, &QToolButton::clicked, menu,
              [menuButton, menu] { menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height()))); });
      h->addWidget(menuButton);
    }
    col->addWidget(entry);
  }
  col->addStretch(1);
  QPushButton* add = textButton(QStringLiteral("＋ 新建分组"), QStringLiteral("memo-new-group"), rail);
  connect(add, &QPushButton::clicked, this, [this] { spawnGuarded(createGroup(), QStringLiteral("create memo group")); });
  col->addWidget(add);
  return rail;
}

QWidget* MemoPanel::buildMain() {
  auto* main = new QWidget(body_);
  auto* col = new QVBoxLayout(main);
  col->setContentsMargins(16, 12, 16, 12);
  col->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  // Remains the heading when no filter has the selected id.
  QString label = QStringLiteral("全部");
  for (const MemoGroupFilter& f : store_->groupFilters()) {
    if (f.id == selected_) label = f.label;
  }
  // Stands in for the rail's own toggle and shares its object name; the two are built under
  // opposite states, so one body holds a single widget of that name.
  if (store_->railCollapsed()) {
    QPushButton* chip = textButton(QStringLiteral("› 分组"), QStringLiteral("memo-rail-toggle"), main);
    chip->setToolTip(QStringLiteral("展开分组栏（当前：") + label + QStringLiteral("）"));
    connect(chip, &QPushButton::clicked, this, [this] { store_->toggleRailCollapsed(); });
    head->addWidget(chip);
  }
  QLabel* current = plainLabel(label, main);
  current->setObjectName(QStringLiteral("memo-current-group"));
  setStyleProperty(current, "pndWeight", QStringLiteral("600"));
  QFont f = current->font();
  f.setPixelSize(15);
  current->setFont(f);
  head->addWidget(current);
  // Counts the selected group even during a search; the hits get a separate label below.
  QLabel* count = plainLabel(QString::number(store_->memosInGroup(selected_).size()) + QStringLiteral(" 条"), main);
  setStyleProperty(count, "pndTone", QStringLiteral("secondary"));
  head->addWidget(count);
  if (!trimmed(search_).isEmpty()) {
    QLabel* hint = plainLabel(QStringLiteral("搜索中 · 跨分组 ") + QString::number(store_->search(search_).size()) +
                                  QStringLiteral(" 条"),
                              main);
    hint->setObjectName(QStringLiteral("memo-search-hint"));
    head->addWidget(hint);
  }
  head->addStretch(1);
  auto* tools = new QHBoxLayout;
  tools->setSpacing(8);
  // Filled through the constructor, before the signal is connected, so a rebuild does not set off
  // another one.
  auto* field = new QLineEdit(search_, main);
  field->setObjectName(QStringLiteral("memo-search"));
  field->setPlaceholderText(QStringLiteral("搜索备忘（跨分组）"));
  field->setMaximumWidth(220);
  field->setMinimumWidth(180);
  connect(field, &QLineEdit::textChanged, this, [this](const QString& t) {
    search_ = t;
    // The rebuild replaces this very field, so it waits until the field has finished handling the
    // keystroke; search_ is already up to date by then.
    QTimer::singleShot(0, this, &MemoPanel::rebuild);
  });
  tools->addWidget(field, 3);
  if (!trimmed(search_).isEmpty()) {
    auto* clear = new QToolButton(main);
    clear->setObjectName(QStringLiteral("memo-search-clear"));
    clear->setToolTip(QStringLiteral("清空"));
    clear->setText(QStringLiteral("×"));
    connect(clear, &QToolButton::clicked, this, [this] {
      // Clears the member and not the field, so textChanged stays silent and there is one rebuild.
      search_.clear();
      rebuild();
    });
    tools->addWidget(clear);
  }
  QPushButton* add = textButton(QStringLiteral("＋ 新建备忘"), QStringLiteral("memo-new-card"), main, true);
  connect(add, &QPushButton::clicked, this, &MemoPanel::newMemo);
  // The search sits on a line of its own under the group's name and
  // 新建备忘: beside the side bar and the assistant the board's column is
  // narrow, and one line of all of them was cut off at the right.
  head->addWidget(add);
  tools->addStretch(1);
  col->addLayout(head);
  col->addLayout(tools);

  if (const std::optional<QString>& from = store_->migratedFrom()) {
    QLabel* note = plainLabel(QStringLiteral("《") + *from + QStringLiteral("》里的备忘已搬到全局；原文件还留在那本书的目录里，没删。"), main);
    note->setObjectName(QStringLiteral("memo-migrated-note"));
    note->setWordWrap(true);
    col->addWidget(note);
  }
  // The error is added above the content without replacing it, so memos the store still holds
  // remain usable beside the retry button.
  if (const std::optional<QString>& error = store_->errorMessage()) {
    auto* line = new QHBoxLayout;
    QLabel* text = plainLabel(*error, main);
    text->setObjectName(QStringLiteral("memo-error"));
    text->setWordWrap(true);
    setStyleProperty(text, "pndTone", QStringLiteral("alert"));
    line->addWidget(text, 1);
    QPushButton* retry = textButton(QStringLiteral("重试"), QStringLiteral("memo-retry"), main);
    connect(retry, &QPushButton::clicked, this, [this] { store_->retry(); });
    line->addWidget(retry);
    col->addLayout(line);
  }
  // An open editor takes precedence over the cards, even while a search is being typed. An id the
  // store does not know falls back to the cards.
  std::optional<Memo> memo = editing_ ? store_->findMemo(*editing_) : std::nullopt;
  col->addWidget(memo ? buildEditor(*memo) : buildCards(), 1);
  return main;
}

QWidget* MemoPanel::buildCards() {
  const QList<Memo> memos = shownMemos();
  if (memos.isEmpty()) {
    auto* empty = new QWidget(body_);
    auto* col = new QVBoxLayout(empty);
    col->addStretch(1);
    const QString q = trimmed(search_);
    QLabel* text = plainLabel(q.isEmpty() ? QStringLiteral("这里还没有备忘")
                                          : QStringLiteral("没有匹配「") + q + QStringLiteral("」的备忘"),
                              empty);
    text->setAlignment(Qt::AlignCenter);
    setStyleProperty(text, "pndTone", QStringLiteral("secondary"));
    col->addWidget(text);
    QPushButton* write = textButton(QStringLiteral("写一条"), QStringLiteral("memo-empty-new"), empty);
    connect(write, &QPushButton::clicked, this, &MemoPanel::newMemo);
    col->addWidget(write, 0, Qt::AlignHCenter);
    col->addStretch(2);
    return empty;
  }
  auto* scroll = new QScrollArea(body_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  // 244 is a card's maximum width of 232 plus the grid spacing of 12. 32 is the main column's two
  // side margins, and 210 roughly adds the 176-pixel rail and its divider. A panel 900 wide gets
  // 690 / 244 = 2 columns with the rail and 868 / 244 = 3 without. The floor of 1 also keeps the
  // divisions below from dividing by zero in a narrow panel.
  const int columns = std::max(1, (width() - (store_->railCollapsed() ? 32 : 210)) / 244);
  const bool draggable = canReorder();
  int i = 0;
  for (const Memo& m : memos) {
    // Stays empty when the memo's group is not in the list.
    QString groupName;
    for (const MemoGroup& g : store_->groups()) {
      if (g.id == m.groupId) groupName = g.name;
    }
    // Fills row by row: with 3 columns the fifth card, i = 4, lands in row 1, column 1.
    layout->addWidget(new MemoCard(this, m, groupName, draggable, grid), i / columns, i % columns);
    ++i;
  }
  // i is now the number of cards, so this row lies past the last one in use: 5 cards in 3 columns
  // fill rows 0 and 1, and row 2 stretches. It and the extra column take up the spare space,
  // keeping the cards at the top left.
  layout->setRowStretch(i / columns + 1, 1);
  layout->setColumnStretch(columns, 1);
  scroll->setWidget(grid);
  return scroll;
}

// The text comes from editorText_ and not from `memo`, which supplies just the id and the pin
// state; that is how unsaved typing survives a rebuild.
QWidget* MemoPanel::buildEditor(const Memo& memo) {
  auto* editor = new QFrame(body_);
  editor->setObjectName(QStringLiteral("memo-editor"));
  auto* col = new QVBoxLayout(editor);
  col->setContentsMargins(0, 0, 0, 0);
  auto* field = new QPlainTextEdit(editor);
  field->setObjectName(QStringLiteral("memo-editor-field"));
  field->setPlaceholderText(QStringLiteral("随手记点什么……"));
  // Set before textChanged is connected below, otherwise filling the field would mark the memo as
  // unsaved.
  field->setPlainText(editorText_);
  QFont f = field->font();
  f.setPixelSize(13);
  field->setFont(f);
  QColor orange = qcolor(kDirtyOrange);
  orange.setAlphaF(0.6);
  // HexArgb keeps the 0.6 opacity in the colour's name; the default format would drop it.
  const QString dirtyBorder = QStringLiteral("QPlainTextEdit { border: 1px solid %1; }").arg(orange.name(QColor::HexArgb));
  if (dirty_) field->setStyleSheet(dirtyBorder);
  col->addWidget(field, 1);
  auto* row = new QHBoxLayout;
  QLabel* unsaved = plainLabel(QStringLiteral("未保存"), editor);
  unsaved->setObjectName(QStringLiteral("memo-unsaved"));
  unsaved->setStyleSheet(QStringLiteral("color: %1;").arg(qcolor(kDirtyOrange).name()));
  unsaved->setVisible(dirty_);
  row->addWidget(unsaved);
  // Each edit updates the working copy, but only the first switches on the border and the label.
  // They are changed in place, because a rebuild would replace the field and lose the cursor.
  // Typing the old text back does not clear the mark.
  connect(field, &QPlainTextEdit::textChanged, this, [this, field, unsaved, dirtyBorder] {
    editorText_ = field->toPlainText();
    if (!dirty_) {
      dirty_ = true;
      field->setStyleSheet(dirtyBorder);
      unsaved->setVisible(true);
    }
  });
  row->addStretch(1);
  QPushButton* pin = textButton(memo.pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶"),
                                QStringLiteral("memo-pin-editor"), editor);
  const QString id = memo.id;
  // Pinning leaves editorText_ and the unsaved flag as they are, so it can be used in the middle
  // of an edit.
  connect(pin, &QPushButton::clicked, this, [this, id] { store_->togglePinned(id); });
  QPushButton* remove = textButton(QStringLiteral("删除"), QStringLiteral("memo-delete"), editor);
  remove->setIcon(glyphIcon(Glyph::trash, qcolor(AppPalette::of(this).textSecondary), 16, devicePixelRatioF()));
  connect(remove, &QPushButton::clicked, this,
          [this, id] { spawnGuarded(confirmDeleteMemo(id), QStringLiteral("delete memo")); });
  QPushButton* collapse = textButton(QStringLiteral("收起"), QStringLiteral("memo-collapse"), editor);
  collapse->setToolTip(QStringLiteral("收起（会先保存）"));
  connect(collapse, &QPushButton::clicked, this, [this] { saveEditor(true); });
  QPushButton* save = textButton(QStringLiteral("保存"), QStringLiteral("memo-save"), editor, true);
  // The lambda passes `close` explicitly; connected directly, saveEditor() would receive the
  // button's checked flag in its place.
  connect(save, &QPushButton::clicked, this, [this] { saveEditor(false); });
  for (QPushButton* b : {pin, remove, collapse, save}) row->addWidget(b);
  col->addLayout(row);
  return editor;
}

}  // namespace pnd
