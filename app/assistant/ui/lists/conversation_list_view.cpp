/*
 * Shows a searchable list of conversations and reports what the user does with it through
 * callbacks; it does not change a conversation itself. A new list or a new query runs through the
 * search index, which yields visible_, the positions of the matches in conversations_; placeRows()
 * then makes widgets for the part near the view, and refreshHeader() brings the header in line.
 * Rows are kept by conversation id in rows_, so scrolling and new lists can reuse them. Selection
 * mode swaps the header and the rows' look, and its choices live in selected_, apart from the row
 * widgets, so they survive a row's removal on scrolling.
 */
#include "assistant/ui/lists/conversation_list_view.h"

#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "core/text.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

// ---- search -----------------------------------------------------------------

QString ConversationSearchIndex::normalize(const QString& query) { return trimmed(query).toLower(); }

// Entries of conversations still in the list are kept, so their text need not be made again;
// entryFor() finds out whether they are out of date. Entries whose id is gone are removed.
void ConversationSearchIndex::reset(const QList<AiConversation>& conversations) {
  conversations_ = conversations;
  QSet<QString> ids;
  for (const AiConversation& c : conversations_) ids.insert(c.id);
  entries_.removeIf([&ids](const QHash<QString, Entry>::iterator& it) { return !ids.contains(it.key()); });
}

// Makes the search text on first use and again when one of the compared fields differs. The result
// refers into entries_ and may dangle after the next insertion there, so it is to be used at once,
// as matches() does.
const ConversationSearchIndex::Entry& ConversationSearchIndex::entryFor(const AiConversation& c) {
  const qsizetype length = ConversationTextIndex::textSizeOf(c);
  Entry& e = entries_[c.id];
  // A changed conversation is saved with a new update time; the title and
  // the sizes catch a list handed over before its save.
  if (e.made && e.title == c.title && e.updatedAt == c.updatedAt && e.messages == c.messageCount() &&
      e.length == length)
    return e;
  // The stamp is stored together with the text made below; a field compared above but not stored
  // here would force a new text on each search.
  e.title = c.title;
  e.updatedAt = c.updatedAt;
  e.messages = c.messageCount();
  e.length = length;
  e.made = true;
  if (stored) {
    e.text = stored->textOf(c, readMessages);
  } else {
    // A conversation still on disk has its messages fetched through the reader. Without a reader
    // the text is made from the title and an empty message list.
    const QList<StoredMessage> read = c.onDisk && readMessages ? readMessages(c) : QList<StoredMessage>();
    e.text = ConversationTextIndex::searchTextOf(c.title, c.onDisk ? read : c.messages);
  }
  return e;
}

// Returns positions in the list given to reset(), not ids, so a result is good only until the next
// reset(). A blank query matches everything without making any text: three conversations give 0,
// 1, 2. The query is lower-cased and the comparison is case-sensitive, so the indexed text has to
// be lower-case as well.
QList<int> ConversationSearchIndex::matches(const QString& query) {
  const QString q = normalize(query);
  QList<int> out;
  out.reserve(conversations_.size());
  for (int i = 0; i < conversations_.size(); ++i)
    if (q.isEmpty() || entryFor(conversations_[i]).text.contains(q)) out << i;
  // What had to be made from the messages is kept for the next run.
  if (!q.isEmpty() && stored) stored->saveIfChanged(conversations_);
  return out;
}

// ---- rows -------------------------------------------------------------------

namespace {

// The small pin in front of a pinned conversation's title.
class PinMark : public QWidget {
 public:
  explicit PinMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(12, 14);
    setToolTip(QStringLiteral("已固定在最上方"));
  }

 protected:
  // The colour is read at each paint, so a repaint after a theme change picks up the new accent.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = qcolor(AppPalette::of(this).accent);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(2, 1, 8, 8));
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    // The needle starts at y 8, inside the head that reaches down to 9, so no gap shows. With the
    // round cap it ends at about 13.8, just within the height of 14.
    p.drawLine(QPointF(6, 8), QPointF(6, 13));
  }
};

QString shownTitle(const AiConversation& c) {
  return c.title.isEmpty() ? QStringLiteral("新对话") : c.title;
}

}  // namespace

// One conversation's line. Its make-up is fixed at construction: a check box in selection mode,
// otherwise a menu button and, if pinned, the pin. A change of mode, title, pin or active state
// therefore needs a new row, while the selection can change in place through setSelected().
class ConversationListRow : public TintedRow {
 public:
  ConversationListRow(const AiConversation& c, bool active, bool selectionMode, bool selected, const QIcon& menuIcon,
                      QWidget* parent)
      : TintedRow(parent), id(c.id), active_(active) {
    setObjectName(QStringLiteral("ai-conversation-") + c.id);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(10, 6, 4, 6);
    h->setSpacing(6);
    if (selectionMode) {
      check = new QCheckBox(this);
      check->setObjectName(QStringLiteral("ai-conversation-check-") + c.id);
      check->setChecked(selected);
      h->addWidget(check);
    } else if (c.pinned) {
      h->addWidget(new PinMark(this));
    }
    title = new ElidedLabel(shownTitle(c), this);
    if (active && !selectionMode) {
      QFont f = title->font();
      f.setBold(true);
      title->setFont(f);
    }
    h->addWidget(title, 1);
    if (!selectionMode) {
      // One icon for every row: a list of a thousand conversations draws it once.
      menu = new QToolButton(this);
      menu->setObjectName(QStringLiteral("ai-conversation-menu-") + c.id);
      menu->setToolTip(QStringLiteral("更多"));
      menu->setProperty("pndRole", QStringLiteral("icon"));
      menu->setIcon(menuIcon);
      menu->setIconSize(QSize(16, 16));
      h->addWidget(menu);
    }
    setFixedHeight(36);
    setSelected(selected, selectionMode);
  }

  void setSelected(bool selected, bool selectionMode) {
    // A click on the box has already flipped it, while a click on the row has not; the comparison
    // serves both. setChecked() does not emit clicked, so this does not come back through
    // toggleSelected().
    if (check && check->isChecked() != selected) check->setChecked(selected);
    // The active conversation stays tinted in selection mode too, even when it is not selected.
    setTinted(selectionMode ? (selected || active_) : active_);
  }

  // What the row shows apart from its selection: a row is reused only for
  // the same look.
  static QString lookOf(const AiConversation& c, bool active, bool selectionMode) {
    // The flags follow a separator in fixed places: a pinned, inactive conversation in selection
    // mode ends in "p-s".
    return shownTitle(c) + QChar(0x1f) + QChar(c.pinned ? u'p' : u'-') + QChar(active ? u'a' : u'-') +
           QChar(selectionMode ? u's' : u'-');
  }

  QString id;
  // Filled in by makeRow() after construction and compared by placeRows().
  QString look;
  // Null outside selection mode, just as menu is null within it; test them before use.
  QCheckBox* check = nullptr;
  QToolButton* menu = nullptr;
  ElidedLabel* title = nullptr;

 private:
  bool active_;
};

// ---- view -------------------------------------------------------------------

ConversationListView::ConversationListView(ConversationListCallbacks callbacks, QWidget* parent)
    : QWidget(parent), cb_(std::move(callbacks)) {
  setObjectName(QStringLiteral("ai-conversations"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // Makes both headers, so it has to run before they are added to the column.
  buildHeader();
  col->addWidget(normalHeader_);
  col->addWidget(selectionHeader_);
  col->addWidget(thinDivider(this));

  empty_ = mutedLabel(QStringLiteral("没有匹配的对话"), this);
  empty_->setObjectName(QStringLiteral("ai-conversations-search-empty"));
  empty_->setAlignment(Qt::AlignCenter);
  col->addWidget(empty_, 1);

  scroll_ = plainScrollArea(Qt::Vertical, this);
  // No layout: the host is as tall as every matching row, and only the rows
  // in and near the view are made and placed (a list of hundreds of
  // conversations otherwise builds and lays out hundreds of rows).
  rowsHost_ = new QWidget;
  // The scroll area takes ownership of the host, which is why it is made without a parent.
  scroll_->setWidget(rowsHost_);
  col->addWidget(scroll_, 1);
  // Both sizes matter to placeRows(): the host gives the rows their width, the viewport decides
  // how many are needed. The filters go in once both widgets exist, since a resize leads straight
  // to placeRows().
  rowsHost_->installEventFilter(this);
  scroll_->viewport()->installEventFilter(this);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });
  refreshHeader();
  // The rows' menu icons carry the theme's colour.
  followTheme(this, [this] {
    const QRgb colour = AppPalette::of(this).textSecondary;
    if (colour == rowIconColour_) return;
    rowIconColour_ = colour;
    // The icon is handed to a row when it is made and is not part of its look, so a plain
    // placeRows() would keep the old colour. With no rows yet there is nothing to remake;
    // rebuildRows() draws the icon afresh whenever it runs.
    if (!rows_.isEmpty()) rebuildRows();
  });
}

ConversationListView::~ConversationListView() = default;

// Builds the normal and the selection header side by side; refreshHeader() decides which one shows
// and which of their controls are visible.
void ConversationListView::buildHeader() {
  normalHeader_ = new QWidget(this);
  auto* h = new QHBoxLayout(normalHeader_);
  h->setContentsMargins(12, 8, 6, 8);
  h->setSpacing(4);
  title_ = plainLabel(QStringLiteral("对话"), normalHeader_);
  setTextRole(title_, "titleSmall");
  h->addWidget(title_, 1);
  searchField_ = new QLineEdit(normalHeader_);
  searchField_->setObjectName(QStringLiteral("ai-conversations-search-field"));
  searchField_->setPlaceholderText(QStringLiteral("搜索标题和聊天记录"));
  searchField_->setMinimumWidth(60);
  h->addWidget(searchField_, 1);
  count_ = mutedLabel(QString(), normalHeader_);
  count_->setObjectName(QStringLiteral("ai-conversations-search-count"));
  h->addWidget(count_);
  clear_ = glyphButton(Glyph::close, QStringLiteral("清空搜索"), QStringLiteral("ai-conversations-search-clear"),
                       normalHeader_, 14);
  h->addWidget(clear_);
  QToolButton* search = glyphButton(Glyph::search, QStringLiteral("搜索对话"), QStringLiteral("ai-conversations-search"),
                                    normalHeader_);
  QToolButton* bulk = glyphButton(Glyph::trash, QStringLiteral("批量删除"), QStringLiteral("ai-conversations-bulk-delete"),
                                  normalHeader_);
  QToolButton* close = glyphButton(Glyph::chevronLeft, QStringLiteral("收起对话列表"),
                                   QStringLiteral("ai-conversations-close"), normalHeader_);
  QToolButton* add = glyphButton(Glyph::note, QStringLiteral("新建对话"), QStringLiteral("ai-new-conversation"),
                                 normalHeader_);
  for (QToolButton* b : {search, bulk, close, add}) h->addWidget(b);
  // Each edit of the field filters at once. Code that empties the field comes through here too, as
  // textChanged is also emitted for changes made by the program.
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    query_ = text;
    applyQuery();
  });
  connect(clear_, &QToolButton::clicked, this, &ConversationListView::clearSearch);
  connect(search, &QToolButton::clicked, this, &ConversationListView::openSearch);
  connect(bulk, &QToolButton::clicked, this, &ConversationListView::enterSelectionMode);
  connect(close, &QToolButton::clicked, this, [this] {
    if (cb_.onClose) cb_.onClose();
  });
  connect(add, &QToolButton::clicked, this, [this] {
    if (cb_.onNew) cb_.onNew();
  });

  selectionHeader_ = new QWidget(this);
  auto* s = new QHBoxLayout(selectionHeader_);
  s->setContentsMargins(12, 8, 6, 8);
  s->setSpacing(4);
  selectedCount_ = plainLabel(QString(), selectionHeader_);
  selectedCount_->setObjectName(QStringLiteral("ai-conversations-selected-count"));
  s->addWidget(selectedCount_, 1);
  selectAll_ = listButton(QStringLiteral("全选"), QStringLiteral("ai-conversations-select-all"), ButtonLook::text,
                          selectionHeader_);
  deleteSelected_ = listButton(QStringLiteral("删除"), QStringLiteral("ai-conversations-delete-selected"),
                               ButtonLook::text, selectionHeader_);
  QPushButton* cancel = listButton(QStringLiteral("取消"), QStringLiteral("ai-conversations-bulk-cancel"),
                                   ButtonLook::text, selectionHeader_);
  for (QPushButton* b : {selectAll_, deleteSelected_, cancel}) s->addWidget(b);
  connect(selectAll_, &QPushButton::clicked, this, &ConversationListView::toggleSelectAll);
  // The deletion waits for an answer, so it is started as a task of its own and the click handler
  // returns.
  connect(deleteSelected_, &QPushButton::clicked, this,
          [this] { spawnGuarded(deleteSelected(), QStringLiteral("ConversationListView::deleteSelected")); });
  connect(cancel, &QPushButton::clicked, this, &ConversationListView::leaveSelectionMode);
}

// The index must hold the same list in the same order before the rows are rebuilt, because the
// positions it returns are used on conversations_. The query, the mode and the selection stay as
// they are.
void ConversationListView::setConversations(QList<AiConversation> conversations, std::optional<QString> activeId) {
  conversations_ = std::move(conversations);
  activeId_ = std::move(activeId);
  index_.reset(conversations_);
  rebuildRows(/*reuse=*/true);
}

void ConversationListView::setListWidth(int width) { setFixedWidth(width); }

QStringList ConversationListView::visibleIds() const {
  QStringList ids;
  for (int i : visible_) ids << conversations_[i].id;
  return ids;
}

namespace {

// Rows sit one under another at this pitch, inside this margin.
constexpr int kRowHeight = 36;
// With the height of 36 this gives a pitch of 37: row 0 starts at y 4, row 1 at 41, row 2 at 78.
constexpr int kRowGap = 1;
constexpr int kRowsMargin = 4;
// The rows made beyond the view, above and below it, in screens.
constexpr int kScreensAround = 1;
// The height taken for a view not laid out yet.
constexpr int kUnlaidViewHeight = 720;

}  // namespace

// Without reuse all rows are dropped first, as a change outside their look, such as the icon's
// colour, requires. Either way applyQuery() matches again and places the rows.
void ConversationListView::rebuildRows(bool reuse) {
  // Rows whose look is unchanged stay (the panel hands over a new list after
  // every save); a row is made again when its look changed (placeRows).
  if (!reuse) {
    for (ConversationListRow* r : std::as_const(rows_)) dropRow(r);
    rows_.clear();
  }
  menuIcon_ = glyphIcon(Glyph::menu, qcolor(AppPalette::of(this).textSecondary), 16, devicePixelRatioF());
  applyQuery();
}

// The handlers keep the id and not a reference to c, because c lies in conversations_, which
// setConversations() replaces while rows live on.
ConversationListRow* ConversationListView::makeRow(const AiConversation& c, bool active, const QString& look) {
  auto* row = new ConversationListRow(c, active, selectionMode_, selected_.contains(c.id), menuIcon_, rowsHost_);
  row->look = look;
  const QString id = c.id;
  row->onClick = [this, id] { activateRow(id); };
  // Connected to clicked rather than toggled, so that setSelected() can set the box without
  // flipping the selection back.
  if (row->check) connect(row->check, &QCheckBox::clicked, this, [this, id] { toggleSelected(id); });
  if (row->menu) {
    QToolButton* anchor = row->menu;
    connect(row->menu, &QToolButton::clicked, this, [this, id, anchor] {
      // Looked up at the click, so the menu gets the conversation as it is now; if the id has left
      // the list, no menu opens.
      for (const AiConversation& each : conversations_) {
        if (each.id == id) return showRowMenu(each, anchor);
      }
    });
  }
  return row;
}

void ConversationListView::dropRow(ConversationListRow* row) {
  // A row's own click may be what replaced the list: the row leaves the
  // view now and is deleted once its events are over.
  row->hide();
  row->setParent(nullptr);
  row->deleteLater();
}

// Brings the row widgets in line with visible_, the scroll position and the view's size. It can
// run as often as needed: rows already right are left alone, missing ones are made, and those no
// longer wanted are dropped at the end.
void ConversationListView::placeRows() {
  const int pitch = kRowHeight + kRowGap;
  const int count = int(visible_.size());
  // The last row has no gap after it: three rows take 8 + 111 - 1 = 118, which is row 2's lower
  // edge at 114 plus the margin of 4.
  const int height = count > 0 ? 2 * kRowsMargin + count * pitch - kRowGap : 0;
  // A new height can resize the host and so enter this method again through eventFilter(). That is
  // harmless to the bookkeeping here because no row has been taken out of rows_ yet; keep this
  // ahead of the loop below.
  if (rowsHost_->minimumHeight() != height) rowsHost_->setMinimumHeight(height);
  const int viewHeight = scroll_->viewport()->height() > 1 ? scroll_->viewport()->height() : kUnlaidViewHeight;
  // The bar may still hold the place in a longer list (a search has just
  // shortened it): the place the shorter list will scroll to.
  const int top = std::clamp(scroll_->verticalScrollBar()->value(), 0, std::max(0, height - viewHeight));
  // For 1000 rows, a view of 740 and top at 3700, from is 2956 / 37 = 79 and to is 5180 / 37 + 1 =
  // 141, so 62 rows exist instead of 1000. Near the top the first value would be negative and is
  // held at 0.
  const int from = std::max(0, (top - kScreensAround * viewHeight - kRowsMargin) / pitch);
  const int to = std::min(count, (top + (kScreensAround + 1) * viewHeight) / pitch + 1);
  const int width = std::max(0, rowsHost_->width() - 2 * kRowsMargin);

  QHash<QString, ConversationListRow*> made;
  made.reserve(to - from);
  for (int k = from; k < to; ++k) {
    const AiConversation& c = conversations_[visible_[k]];
    const bool active = activeId_ && *activeId_ == c.id;
    const QString look = ConversationListRow::lookOf(c, active, selectionMode_);
    // Taking the row out leaves in rows_, after the loop, exactly those that nobody claimed.
    ConversationListRow* row = rows_.take(c.id);
    if (row && row->look != look) {
      dropRow(row);
      row = nullptr;
    }
    if (!row) row = makeRow(c, active, look);
    else row->setSelected(selected_.contains(c.id), selectionMode_);
    const QRect place(kRowsMargin, kRowsMargin + k * pitch, width, kRowHeight);
    if (row->geometry() != place) row->setGeometry(place);
    // Asks whether the row would show if the host did, so it also works while the list itself is
    // hidden. A child added to a host already on screen stays invisible until show().
    if (!row->isVisibleTo(rowsHost_)) row->show();
    made.insert(c.id, row);
  }
  // What remains has scrolled out of range, no longer matches or has left the list.
  for (ConversationListRow* r : std::as_const(rows_)) dropRow(r);
  rows_ = std::move(made);
}

bool ConversationListView::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == rowsHost_ || watched == scroll_->viewport()) && event->type() == QEvent::Resize) placeRows();
  return QWidget::eventFilter(watched, event);
}

// The matches are renewed before the rows and the header, which both read visible_.
void ConversationListView::applyQuery() {
  visible_ = index_.matches(query_);
  placeRows();
  const bool filtering = !ConversationSearchIndex::normalize(query_).isEmpty();
  // An empty list without a query is not a failed search: the empty scroll area stays and the
  // notice is not shown.
  const bool noMatch = filtering && visible_.isEmpty();
  empty_->setVisible(noMatch);
  scroll_->setVisible(!noMatch);
  refreshHeader();
}

// Sets the header wholly from the present state, so it can be called after any change of mode,
// query or selection.
void ConversationListView::refreshHeader() {
  normalHeader_->setVisible(!selectionMode_);
  selectionHeader_->setVisible(selectionMode_);
  title_->setVisible(!searching_);
  searchField_->setVisible(searching_);
  clear_->setVisible(searching_);
  const bool filtering = !ConversationSearchIndex::normalize(query_).isEmpty();
  // Depends on the query and not on the open field: with nothing but spaces typed, no count
  // appears.
  count_->setVisible(filtering);
  count_->setText(QString::number(visible_.size()) + QStringLiteral(" 条"));

  selectedCount_->setText(QStringLiteral("已选 ") + QString::number(selected_.size()) + QStringLiteral(" 条"));
  // Starts as false for an empty list; otherwise "取消全选" would be offered with nothing to deselect.
  bool allSelected = !visible_.isEmpty();
  for (int i : visible_) {
    if (!selected_.contains(conversations_[i].id)) {
      allSelected = false;
      break;
    }
  }
  selectAll_->setText(allSelected ? QStringLiteral("取消全选") : QStringLiteral("全选"));
  deleteSelected_->setEnabled(!selected_.isEmpty());
}

void ConversationListView::openSearch() {
  if (searching_) return;
  searching_ = true;
  refreshHeader();
  searchField_->setFocus();
}

// Works in two steps: with text in the field a click empties it and leaves the search open, and
// with an empty field it closes the search.
void ConversationListView::clearSearch() {
  if (!searchField_->text().isEmpty() || !query_.isEmpty()) {
    searchField_->clear();
    query_.clear();
    applyQuery();
    return;
  }
  searching_ = false;
  refreshHeader();
}

// The mode is set before the rebuild because the rows take their check boxes or menus from it. The
// query is kept, so selecting goes on among the matches.
void ConversationListView::enterSelectionMode() {
  selectionMode_ = true;
  selected_.clear();
  rebuildRows();
}

void ConversationListView::leaveSelectionMode() {
  selectionMode_ = false;
  selected_.clear();
  rebuildRows();
}

// Acts on the matching conversations alone. With two of three selected, the first click selects
// the third and the next one clears all three; the decision is made before the loop that alters
// the set.
void ConversationListView::toggleSelectAll() {
  bool allSelected = !visible_.isEmpty();
  for (int i : visible_) allSelected = allSelected && selected_.contains(conversations_[i].id);
  for (int i : visible_) {
    if (allSelected) selected_.remove(conversations_[i].id);
    else selected_.insert(conversations_[i].id);
  }
  // Conversations without a row need nothing here: placeRows() reads selected_ when their row is
  // made.
  for (ConversationListRow* r : std::as_const(rows_)) r->setSelected(selected_.contains(r->id), selectionMode_);
  refreshHeader();
}

void ConversationListView::toggleSelected(const QString& id) {
  if (!selectionMode_) return;
  // remove() tells whether the id was in the set, so a single line covers both directions.
  if (!selected_.remove(id)) selected_.insert(id);
  if (ConversationListRow* r = rows_.value(id)) r->setSelected(selected_.contains(id), true);
  refreshHeader();
}

// A click on the row itself: in selection mode it counts as a click on the check box, otherwise it
// picks the conversation.
void ConversationListView::activateRow(const QString& id) {
  if (selectionMode_) {
    toggleSelected(id);
    return;
  }
  if (cb_.onSelect) cb_.onSelect(id);
}

QCoro::Task<void> ConversationListView::deleteSelected() {
  if (selected_.isEmpty() || !cb_.onDeleteMany) co_return;
  QList<AiConversation> chosen;
  // Gathered in list order from the current conversations, so a selected id that has since left
  // the list is not passed on.
  for (const AiConversation& c : conversations_) {
    if (selected_.contains(c.id)) chosen << c;
  }
  if (chosen.isEmpty()) co_return;
  QPointer<ConversationListView> self(this);
  auto deleting = cb_.onDeleteMany(std::move(chosen));
  const bool deleted = co_await std::move(deleting);
  // The view may be destroyed while the answer is awaited, hence the guarded pointer. If the
  // deletion did not take place, the mode and the selection stay for another try.
  if (!self || !deleted) co_return;
  self->leaveSelectionMode();
}

void ConversationListView::showRowMenu(const AiConversation& conversation, QToolButton* anchor) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("ai-conversation-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // popup() returns while the menu is still open, and the list that the reference points into may
  // be replaced meanwhile. Each action therefore holds its own copy of the conversation and of the
  // callback.
  const AiConversation c = conversation;
  auto add = [&](const QString& label, const QString& key, std::function<void(AiConversation)> call) {
    QAction* a = menu->addAction(label);
    a->setObjectName(QStringLiteral("ai-conversation-action-") + key);
    connect(a, &QAction::triggered, this, [call, c] {
      if (call) call(c);
    });
  };
  add(QStringLiteral("重命名"), QStringLiteral("rename"), cb_.onRename);
  add(QStringLiteral("复制对话"), QStringLiteral("duplicate"), cb_.onDuplicate);
  add(c.pinned ? QStringLiteral("取消置顶") : QStringLiteral("固定在最上方"), QStringLiteral("pin"), cb_.onTogglePin);
  menu->addSeparator();
  add(QStringLiteral("删除对话"), QStringLiteral("delete"), cb_.onDelete);
  // Opens at the button's lower left corner, or at the mouse when there is no button.
  menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
}

// ---- dialogs ------------------------------------------------------------------

QCoro::Task<bool> confirmConversationDeletion(QList<AiConversation> conversations, bool single, QWidget* context) {
  // Nothing to delete counts as a refusal and no dialog appears; the single wording below also
  // needs a first element.
  if (conversations.isEmpty()) co_return false;
  const QString n = QString::number(conversations.size());
  ConfirmRequest request;
  // The wording follows the flag and not the count: a bulk deletion of one conversation still uses
  // the bulk text and key.
  if (single) {
    request.title = QStringLiteral("删除这段对话？");
    request.text = QStringLiteral("「") + shownTitle(conversations.first()) + QStringLiteral("」的聊天记录会没有，删了找不回来。");
    request.confirmKey = QStringLiteral("ai-conversation-delete-confirm");
  } else {
    request.title = QStringLiteral("删除选中的 ") + n + QStringLiteral(" 段对话？");
    request.text = QStringLiteral("这 ") + n + QStringLiteral(" 段对话的聊天记录会没有，删了找不回来。");
    request.confirmKey = QStringLiteral("ai-conversations-delete-confirm");
  }
  request.confirmLabel = QStringLiteral("删除");
  request.cancelKey = request.confirmKey + QStringLiteral("-cancel");
  auto asking = askConfirm(std::move(request), context);
  co_return co_await std::move(asking);
}

// Hands on the answer of askText() unchanged; an empty optional leads the caller to leave the
// title alone.
QCoro::Task<std::optional<QString>> askConversationTitle(QString currentTitle, QWidget* context) {
  auto asking = askText(namePrompt(QStringLiteral("给这段对话起个名字"), std::move(currentTitle)), context);
  co_return co_await std::move(asking);
}

}  // namespace pnd
