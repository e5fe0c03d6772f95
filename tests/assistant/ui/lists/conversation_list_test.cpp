// The conversation list of the assistant panel: search over titles and
// message texts (a thousand conversations included), the rows, the row
// menu, selection mode with its bulk delete, and the delete and rename
// dialogs, driven by element key on a themed window.
#include "assistant/ui/lists/conversation_list_view.h"
#include "lists_rig.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace pnd;
using namespace pnd::test;

namespace {

// Sets four fields and leaves the rest of the conversation at its defaults. The messages are taken
// by value and moved in, so a caller's own list stays as it was unless it is moved too.
AiConversation conv(const QString& id, const QString& title, QList<StoredMessage> messages = {}, bool pinned = false) {
  AiConversation c;
  c.id = id;
  c.title = title;
  c.pinned = pinned;
  c.messages = std::move(messages);
  return c;
}

// The thinking text goes in a field of its own, apart from the content, so a test can place a word
// in one and not in the other and tell which of them a search read.
StoredMessage said(const QString& content, const QString& thinking = {}) {
  StoredMessage m;
  m.content = content;
  m.processContent = thinking;
  return m;
}

// Other tests lean on the order and the gaps here: search results are positions 0 to 3 in this
// list, c1 is the one pinned entry, c3 has no title and c4 has no messages. Reordering or filling
// these in changes expected values throughout the tests below.
QList<AiConversation> sample() {
  return {conv(QStringLiteral("c1"), QStringLiteral("大纲讨论"), {said(QStringLiteral("第一章怎么开头"))}, true),
          conv(QStringLiteral("c2"), QStringLiteral("人物 Profile"), {said(QStringLiteral("主角叫林舟"))}),
          conv(QStringLiteral("c3"), QString(),
               {said(QStringLiteral("好的"), QStringLiteral("先想一想伏笔的回收"))}),
          conv(QStringLiteral("c4"), QStringLiteral("世界观"), {})};
}

// The list on a themed window, with every callback recorded.
struct ListRig {
  // Declared first because the constructor builds the view inside it. The view is a child widget
  // of window.top, so Qt's parent ownership deletes it and the raw pointer below must not be
  // deleted by hand.
  ThemedWindow window;
  ConversationListView* view = nullptr;
  QStringList selected, renamed, deleted, pinned, duplicated;
  int created = 0, closed = 0;
  QList<QList<AiConversation>> deleteMany;
  // Read when the bulk delete callback runs, so a test sets it before pressing the delete button:
  // true stands for a confirmed delete, false for a cancelled one.
  bool deleteManyAnswer = true;

  explicit ListRig(QList<AiConversation> list = sample(), bool dark = false, QSize size = {1024, 700})
      : window(dark, size) {
    ConversationListCallbacks cb;
    cb.onSelect = [this](QString id) { selected << id; };
    cb.onNew = [this] { ++created; };
    cb.onRename = [this](AiConversation c) { renamed << c.id; };
    cb.onDelete = [this](AiConversation c) { deleted << c.id; };
    cb.onTogglePin = [this](AiConversation c) { pinned << c.id; };
    cb.onDuplicate = [this](AiConversation c) { duplicated << c.id; };
    // QCoro tasks start at once and this body awaits nothing, so the list is recorded and the
    // answer fixed before the call returns. What the view does with the answer may still come
    // later, which is why tests wait for it.
    cb.onDeleteMany = [this](QList<AiConversation> cs) -> QCoro::Task<bool> {
      deleteMany << cs;
      co_return deleteManyAnswer;
    };
    cb.onClose = [this] { ++closed; };
    view = new ConversationListView(std::move(cb), window.top.get());
    view->setListWidth(300);
    window.column->addWidget(view, 0, Qt::AlignLeft);
    // The active id is c2 whatever list is passed. The generated lists use ids such as m7, so the
    // active id matches none of their conversations.
    view->setConversations(std::move(list), QStringLiteral("c2"));
    // Runs the pending layout and show events, so that rows have their geometry before a test
    // clicks them or reads their position.
    QCoreApplication::processEvents();
  }

  template <typename T = QWidget>
  T* at(const QString& key) const {
    // Gives null when no such widget exists below the view. Several tests count on that to show
    // that a row or a menu button is not made at all, rather than merely hidden.
    return named<T>(key, view);
  }
  void type(const QString& text) {
    // The search is opened only if it is closed, so calls can follow one another. The text
    // replaces the whole query, and an empty string clears the query while leaving the search
    // open.
    if (!view->searching()) clickOn(at(QStringLiteral("ai-conversations-search")));
    at<QLineEdit>(QStringLiteral("ai-conversations-search-field"))->setText(text);
  }
  // False covers both a row that was not made and one that is hidden. Visibility is asked relative
  // to the view, so the answer does not depend on whether the window itself is on screen.
  bool rowShown(const QString& id) const {
    QWidget* row = at(QStringLiteral("ai-conversation-") + id);
    return row && row->isVisibleTo(view);
  }
};

}  // namespace

// A conversation whose messages wait in the file is searched in them too,
// read once for the first search.
TEST(ConversationSearch, ReadsTheMessagesKeptInTheFileOnce) {
  AiConversation waiting;
  waiting.id = QStringLiteral("c-disk");
  waiting.title = QStringLiteral("未打开");
  // The message list stays empty while the stored figures announce one message of four characters,
  // which is what the reader below hands back: 青石古镇 is four characters long.
  waiting.onDisk = true;
  waiting.storedCount = 1;
  waiting.storedChars = 4;
  int reads = 0;
  ConversationSearchIndex index;
  index.readMessages = [&](const AiConversation& c) {
    ++reads;
    return c.id == QStringLiteral("c-disk") ? QList<StoredMessage>{StoredMessage{QStringLiteral("青石古镇"), true}}
                                            : QList<StoredMessage>();
  };
  index.reset({waiting});
  EXPECT_EQ(index.matches(QStringLiteral("古镇")), QList<int>{0});
  EXPECT_EQ(index.matches(QStringLiteral("未打开")), QList<int>{0});
  EXPECT_TRUE(index.matches(QStringLiteral("沈烈")).isEmpty());
  // Three queries ran: a hit in the messages, a hit in the title and a miss. One read has to serve
  // them all, so a miss must not send the index back to the reader.
  EXPECT_EQ(reads, 1);
}

TEST(ConversationSearch, MatchesTitlesMessagesAndThinking) {
  ConversationSearchIndex index;
  index.reset(sample());
  struct Case {
    const char* query;
    // Positions in the list given to reset, not ids, in ascending order. An empty list means no
    // hit, while a blank query is expected to give every position.
    QList<int> expected;
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3}},
      {"   ", {0, 1, 2, 3}},           // spaces only: everything
      {"大纲", {0}},                    // title
      {"林舟", {1}},                    // message content
      {"伏笔", {2}},                    // only the thinking text of a reply
      {"profile", {1}},                 // Latin letters fold case
      {"  PROFILE ", {1}},              // trimmed before matching
      {"没有这个词", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index.matches(QString::fromUtf8(c.query)), c.expected) << c.query;
  }
}

TEST(ConversationListUi, SearchOverAThousandConversations) {
  QList<AiConversation> many;
  for (int i = 0; i < 1000; ++i) {
    QList<StoredMessage> messages;
    for (int m = 0; m < 6; ++m) messages << said(QStringLiteral("第%1段对话的第%2句").arg(i).arg(m));
    // Holds for 7, 107, 207 and so on up to 907, which makes ten of the thousand. The word sits in
    // the thinking text alone, so the count of 10 below also proves that this text is searched at
    // scale.
    if (i % 100 == 7) messages << said(QStringLiteral("回复"), QStringLiteral("这里想到了青铜门"));
    many << conv(QStringLiteral("m%1").arg(i), QStringLiteral("对话 %1").arg(i), messages);
  }
  ListRig rig(many);
  rig.type(QStringLiteral("青铜门"));
  EXPECT_EQ(rig.view->visibleIds().size(), 10);
  EXPECT_EQ(rig.at<QLabel>(QStringLiteral("ai-conversations-search-count"))->text(), QStringLiteral("10 条"));
  EXPECT_TRUE(rig.rowShown(QStringLiteral("m7")));
  EXPECT_FALSE(rig.rowShown(QStringLiteral("m8")));
  // The title of this conversation reads 对话 999, without 第 or 段, so the hit must come from its
  // messages. The characters on both sides of the number keep other conversations out.
  rig.type(QStringLiteral("第999段"));
  EXPECT_EQ(rig.view->visibleIds(), QStringList{QStringLiteral("m999")});
  rig.type(QString());
  EXPECT_EQ(rig.view->visibleIds().size(), 1000);
  EXPECT_FALSE(rig.at(QStringLiteral("ai-conversations-search-count"))->isVisibleTo(rig.view));
}

// A long list makes only the rows in and near the view; scrolling brings
// the others in at their place, a search shows its hits wherever they sit
// in the list, and a row scrolled far away is let go.
TEST(ConversationListUi, ALongListMakesTheRowsInView) {
  QList<AiConversation> many;
  for (int i = 0; i < 500; ++i) {
    QList<StoredMessage> messages{said(QStringLiteral("第%1段").arg(i))};
    // Holds for 49, 99 and so on up to 499: ten hits spread over the list, the last of them on the
    // very last row, far from what is in view at the start.
    if (i % 50 == 49) messages << said(QStringLiteral("青铜门"));
    many << conv(QStringLiteral("m%1").arg(i), QStringLiteral("对话 %1").arg(i), messages, i == 0);
  }
  ListRig rig(many);
  // Anchored at both ends and limited to digits after the m, so it counts the rows themselves and
  // not their inner widgets, whose keys look like ai-conversation-check-m499.
  const QRegularExpression rowKey(QStringLiteral("^ai-conversation-m\\d+$"));
  auto made = [&] { return int(rig.view->findChildren<QWidget*>(rowKey).size()); };
  auto* area = rig.view->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  QScrollBar* bar = area->verticalScrollBar();
  EXPECT_TRUE(rig.rowShown(QStringLiteral("m0")));
  EXPECT_TRUE(rig.rowShown(QStringLiteral("m5")));
  EXPECT_LT(made(), 150);
  // The ids follow the list and the query, not the widgets: all 500 are reported although fewer
  // than 150 rows exist at this point.
  EXPECT_EQ(rig.view->visibleIds().size(), 500);
  // The list is as tall as all its rows, in their order.
  ASSERT_GT(bar->maximum(), 499 * 30);
  EXPECT_LT(rig.at(QStringLiteral("ai-conversation-m0"))->y(), rig.at(QStringLiteral("ai-conversation-m1"))->y());

  bar->setValue(bar->maximum());
  // Rows for the new scroll position may be made by pending events, so these have to run before
  // the last row is looked up.
  QCoreApplication::processEvents();
  QWidget* last = rig.at(QStringLiteral("ai-conversation-m499"));
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->isVisibleTo(rig.view));
  // The title is taken to be the first label found in the row. A label placed ahead of it would
  // break this check and the other title checks that use the same lookup.
  EXPECT_EQ(last->findChild<QLabel*>()->text(), QStringLiteral("对话 499"));
  // A row's geometry is in the coordinates of the scrolled content, so the visible part is a
  // rectangle that starts at the scroll value and has the size of the viewport. The whole row must
  // lie inside it, not just its upper edge.
  const QRect inView(QPoint(0, bar->value()), area->viewport()->size());
  EXPECT_TRUE(inView.contains(last->geometry())) << last->y() << " " << bar->value();
  // The first row is gone, not hidden. A row pointer taken before a scroll may therefore dangle
  // afterwards, so rows have to be looked up again by key.
  EXPECT_EQ(rig.at(QStringLiteral("ai-conversation-m0")), nullptr);
  EXPECT_LT(made(), 150);
  // A row made on the way down still acts on its conversation.
  clickOn(last);
  EXPECT_EQ(rig.selected, QStringList{QStringLiteral("m499")});

  // The hits of a search, far down the list too, each with its row.
  rig.type(QStringLiteral("青铜门"));
  QStringList hits;
  for (int i = 49; i < 500; i += 50) hits << QStringLiteral("m%1").arg(i);
  EXPECT_EQ(rig.view->visibleIds(), hits);
  for (const QString& id : hits) EXPECT_TRUE(rig.rowShown(id)) << id.toStdString();
  // Exactly one row per hit: rows that the query leaves out are not kept around hidden.
  EXPECT_EQ(made(), 10);
  rig.type(QString());
  // Clearing the query brings back the full height of the list. The explicit move to the top puts
  // the last row far out of view, so that its release can be checked.
  bar->setValue(0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.rowShown(QStringLiteral("m0")));
  EXPECT_EQ(rig.at(QStringLiteral("ai-conversation-m499")), nullptr);

  // Selection mode reaches rows made later.
  clickOn(rig.at(QStringLiteral("ai-conversations-bulk-delete")));
  clickOn(rig.at(QStringLiteral("ai-conversations-select-all")));
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  auto* check = rig.at<QCheckBox>(QStringLiteral("ai-conversation-check-m499"));
  ASSERT_NE(check, nullptr);
  // The row was made after the select-all click, so its box can take its state only from the
  // selection the view keeps by id. That selection holds 500 ids however few rows exist.
  EXPECT_TRUE(check->isChecked());
  EXPECT_EQ(rig.view->selectedIds().size(), 500);
}

TEST(ConversationListUi, HeaderSearchCountAndClear) {
  ListRig rig;
  // The field exists before the search is opened and is merely hidden, so the lookup gives a
  // widget here and not null.
  EXPECT_FALSE(rig.at(QStringLiteral("ai-conversations-search-field"))->isVisibleTo(rig.view));
  clickOn(rig.at(QStringLiteral("ai-conversations-search")));
  ASSERT_TRUE(rig.view->searching());
  auto* field = rig.at<QLineEdit>(QStringLiteral("ai-conversations-search-field"));
  EXPECT_TRUE(field->isVisibleTo(rig.view));
  EXPECT_EQ(field->placeholderText(), QStringLiteral("搜索标题和聊天记录"));

  // Spaces are trimmed to an empty query, which counts as no query: all four rows stay and no hit
  // count is shown. A query without hits, as in the next step, does show its count, 0.
  field->setText(QStringLiteral("   "));
  EXPECT_EQ(rig.view->visibleIds().size(), 4);
  EXPECT_FALSE(rig.at(QStringLiteral("ai-conversations-search-count"))->isVisibleTo(rig.view));

  field->setText(QStringLiteral("不存在"));
  EXPECT_TRUE(rig.at(QStringLiteral("ai-conversations-search-empty"))->isVisibleTo(rig.view));
  EXPECT_EQ(rig.at<QLabel>(QStringLiteral("ai-conversations-search-empty"))->text(), QStringLiteral("没有匹配的对话"));
  EXPECT_EQ(rig.at<QLabel>(QStringLiteral("ai-conversations-search-count"))->text(), QStringLiteral("0 条"));

  // The first clear empties the field; the second, on an empty field, closes the search.
  clickOn(rig.at(QStringLiteral("ai-conversations-search-clear")));
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(rig.view->searching());
  EXPECT_FALSE(rig.at(QStringLiteral("ai-conversations-search-empty"))->isVisibleTo(rig.view));
  clickOn(rig.at(QStringLiteral("ai-conversations-search-clear")));
  EXPECT_FALSE(rig.view->searching());
}

TEST(ConversationListUi, RowsAndTheirMenu) {
  ListRig rig;
  // An empty title shows as a new conversation; the active row is bold.
  auto titleOf = [&](const QString& id) {
    return rig.at(QStringLiteral("ai-conversation-") + id)->findChild<QLabel*>();
  };
  EXPECT_EQ(titleOf(QStringLiteral("c3"))->text(), QStringLiteral("新对话"));
  EXPECT_TRUE(titleOf(QStringLiteral("c2"))->font().bold());
  EXPECT_FALSE(titleOf(QStringLiteral("c1"))->font().bold());
  EXPECT_EQ(rig.at(QStringLiteral("ai-conversation-menu-c1"))->toolTip(), QStringLiteral("更多"));

  clickOn(rig.at(QStringLiteral("ai-conversation-c4")));
  EXPECT_EQ(rig.selected, QStringList{QStringLiteral("c4")});

  struct Case {
    const char* id;
    const char* action;
    // A pointer to member names the record this action must write to, so one loop can check four
    // different callbacks. After the action, the last entry of that record must be the id of the
    // row whose menu was opened.
    QStringList ListRig::*record;
    // Follows the pinned state of the row: c1 is pinned and offers to undo it. The rig's callbacks
    // only record, so c1 is still pinned when a later case opens its menu again.
    const char* pinLabel;
  };
  const Case cases[] = {{"c1", "rename", &ListRig::renamed, "取消置顶"},
                        {"c2", "duplicate", &ListRig::duplicated, "固定在最上方"},
                        {"c1", "pin", &ListRig::pinned, "取消置顶"},
                        {"c4", "delete", &ListRig::deleted, "固定在最上方"}};
  for (const Case& c : cases) {
    const QString id = QString::fromLatin1(c.id);
    clickOn(rig.at(QStringLiteral("ai-conversation-menu-") + id));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // The lookup is not limited to the view, and visibility is checked as well, so a closed menu
      // left from an earlier round does not pass for the new one.
      menu = named<QMenu>(QStringLiteral("ai-conversation-menu"));
      return menu && menu->isVisible();
    }));
    QStringList labels;
    for (QAction* a : menu->actions()) labels << (a->isSeparator() ? QStringLiteral("—") : a->text());
    EXPECT_EQ(labels, (QStringList{QStringLiteral("重命名"), QStringLiteral("复制对话"), QString::fromUtf8(c.pinLabel),
                                   QStringLiteral("—"), QStringLiteral("删除对话")}));
    menu->findChild<QAction*>(QStringLiteral("ai-conversation-action-") + QString::fromLatin1(c.action))->trigger();
    // Triggering an action directly does not close the menu as a real click would, so it is closed
    // by hand and the events are run before the next row's menu opens.
    menu->close();
    QCoreApplication::processEvents();
    EXPECT_EQ((rig.*c.record).last(), id) << c.action;
  }

  clickOn(rig.at(QStringLiteral("ai-new-conversation")));
  clickOn(rig.at(QStringLiteral("ai-conversations-close")));
  EXPECT_EQ(rig.created, 1);
  EXPECT_EQ(rig.closed, 1);
}

TEST(ConversationListUi, SelectionModeAndBulkDelete) {
  ListRig rig;
  clickOn(rig.at(QStringLiteral("ai-conversations-bulk-delete")));
  ASSERT_TRUE(rig.view->selectionMode());
  // These three pointers are used to the end of the bulk delete steps, through several queries, so
  // the view must keep the same widgets and update them in place. Row widgets are looked up anew
  // each time.
  auto* count = rig.at<QLabel>(QStringLiteral("ai-conversations-selected-count"));
  auto* all = rig.at<QPushButton>(QStringLiteral("ai-conversations-select-all"));
  auto* remove = rig.at<QPushButton>(QStringLiteral("ai-conversations-delete-selected"));
  EXPECT_EQ(count->text(), QStringLiteral("已选 0 条"));
  EXPECT_FALSE(remove->isEnabled());
  // No menus and no pins in selection mode; rows toggle by a tap or their box.
  EXPECT_EQ(rig.at(QStringLiteral("ai-conversation-menu-c1")), nullptr);
  clickOn(rig.at(QStringLiteral("ai-conversation-c1")));
  clickOn(rig.at(QStringLiteral("ai-conversation-check-c3")));
  EXPECT_EQ(count->text(), QStringLiteral("已选 2 条"));
  EXPECT_TRUE(rig.at<QCheckBox>(QStringLiteral("ai-conversation-check-c1"))->isChecked());
  // In selection mode a tap on a row toggles it and must not open the conversation as well.
  EXPECT_TRUE(rig.selected.isEmpty());

  // A query hiding one selected conversation: the count keeps it, "全选"
  // adds the visible ones only.
  rig.type(QStringLiteral("大纲"));
  EXPECT_EQ(all->text(), QStringLiteral("取消全选"));
  rig.type(QStringLiteral("世界观"));
  EXPECT_EQ(all->text(), QStringLiteral("全选"));
  clickOn(all);
  EXPECT_EQ(count->text(), QStringLiteral("已选 3 条"));
  EXPECT_EQ(all->text(), QStringLiteral("取消全选"));
  clickOn(all);
  EXPECT_EQ(count->text(), QStringLiteral("已选 2 条"));

  // "全选" over an empty visible list selects nothing and keeps its label.
  rig.type(QStringLiteral("不存在"));
  // With no visible rows, "every visible row is selected" is true in the trivial sense. The label
  // must still offer to select, so the empty case needs its own check.
  clickOn(all);
  EXPECT_EQ(count->text(), QStringLiteral("已选 2 条"));
  EXPECT_EQ(all->text(), QStringLiteral("全选"));

  // Cancelled confirmation: still selecting, the same selection.
  rig.deleteManyAnswer = false;
  clickOn(remove);
  ASSERT_TRUE(waitUntil([&] { return rig.deleteMany.size() == 1; }));
  QStringList ids;
  for (const AiConversation& c : rig.deleteMany[0]) ids << c.id;
  EXPECT_EQ(ids, (QStringList{QStringLiteral("c1"), QStringLiteral("c3")}));  // hidden ones too, in list order
  // Gives the view time to act on the refusal. Without this, the checks below could pass merely
  // because nothing had happened yet.
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.view->selectionMode());
  EXPECT_EQ(rig.view->selectedIds().size(), 2);

  rig.deleteManyAnswer = true;
  clickOn(remove);
  // The view leaves selection mode and clears the selection on its own once the callback answers
  // true. The rig removes nothing from the list, so neither step may depend on the rows
  // disappearing.
  ASSERT_TRUE(waitUntil([&] { return !rig.view->selectionMode(); }));
  EXPECT_TRUE(rig.view->selectedIds().isEmpty());

  // Leaving through "取消" clears too (the query cleared first: rows a
  // query hides are not made).
  rig.type(QString());
  clickOn(rig.at(QStringLiteral("ai-conversations-bulk-delete")));
  clickOn(rig.at(QStringLiteral("ai-conversation-c2")));
  clickOn(rig.at(QStringLiteral("ai-conversations-bulk-cancel")));
  EXPECT_FALSE(rig.view->selectionMode());
  EXPECT_TRUE(rig.view->selectedIds().isEmpty());
}

TEST(ConversationListUi, SelectionSurvivesANewList) {
  ListRig rig;
  clickOn(rig.at(QStringLiteral("ai-conversations-bulk-delete")));
  clickOn(rig.at(QStringLiteral("ai-conversation-c4")));
  // Keeps c1 and c2, so the selected c4 is no longer in the list the view is given.
  QList<AiConversation> shorter = sample().mid(0, 2);
  rig.view->setConversations(shorter, QStringLiteral("c1"));
  // Not pruned: the panel decides what a delete removes.
  EXPECT_TRUE(rig.view->selectedIds().contains(QStringLiteral("c4")));
  EXPECT_TRUE(rig.view->selectionMode());
}

TEST(ConversationDialogs, DeleteConfirmationTexts) {
  ThemedWindow window;
  struct Case {
    QList<AiConversation> list;
    bool single;
    const char* confirmKey;
    const char* title;
    const char* text;
    bool press;
  };
  // The single form names the conversation by its title, the bulk form gives the number of
  // conversations. One case confirms and the other cancels, so both answers are covered.
  const Case cases[] = {
      {{conv(QStringLiteral("a"), QStringLiteral("大纲"))}, true, "ai-conversation-delete-confirm", "删除这段对话？",
       "「大纲」的聊天记录会没有，删了找不回来。", true},
      {sample().mid(0, 3), false, "ai-conversations-delete-confirm", "删除选中的 3 段对话？",
       "这 3 段对话的聊天记录会没有，删了找不回来。", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so the final check cannot pass unless the
    // dialog really wrote a result.
    bool answer = !c.press;
    bool done = false;
    // The coroutine reaches its captures through this lambda object, so the lambda and the locals
    // it refers to must outlive the task. The wait for done at the end of the round sees to that.
    auto run = [&]() -> QCoro::Task<void> {
      answer = co_await confirmConversationDeletion(c.list, c.single, window.top.get());
      done = true;
    };
    auto task = run();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = named(QString::fromLatin1(c.confirmKey) + QStringLiteral("-dialog"))); }));
    QStringList texts;
    for (QLabel* l : dialog->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(c.title))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(c.text)));
    EXPECT_EQ(named<QPushButton>(QString::fromLatin1(c.confirmKey), dialog)->text(), QStringLiteral("删除"));
    clickOn(named(QString::fromLatin1(c.confirmKey) + (c.press ? QString() : QStringLiteral("-cancel")), dialog));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(answer, c.press);
  }
  // Nothing to delete: no dialog, no.
  EXPECT_FALSE(runTask(confirmConversationDeletion({}, false, window.top.get())));
}

TEST(ConversationDialogs, RenameAsksWithTheCurrentTitle) {
  ThemedWindow window;
  struct Case {
    const char* typed;
    std::optional<QString> expected;
  };
  const Case cases[] = {{"  新名字 ", QStringLiteral("新名字")}, {"   ", std::nullopt}};
  for (const Case& c : cases) {
    // A value neither case expects: a dialog that ends without writing a result cannot be mistaken
    // for the trimmed name or for the empty answer.
    std::optional<QString> answer = QStringLiteral("unset");
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
      answer = co_await askConversationTitle(QStringLiteral("旧名字"), window.top.get());
      done = true;
    };
    auto task = run();
    QLineEdit* field = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // Only a visible field counts, since the field of an earlier dialog may still exist under
      // the same window when the second case runs.
      for (QLineEdit* f : window.top->findChildren<QLineEdit*>())
        if (f->isVisible()) field = f;
      return field != nullptr;
    }));
    EXPECT_EQ(field->text(), QStringLiteral("旧名字"));
    field->setText(QString::fromUtf8(c.typed));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(answer, c.expected) << c.typed;
  }
}

TEST(ConversationListUi, Screenshots) {
  for (const ShotVariant& v : kShotVariants) {
    QList<AiConversation> list = sample();
    for (int i = 0; i < 12; ++i)
      list << conv(QStringLiteral("x%1").arg(i), QStringLiteral("第%1章的修改意见和一个很长很长的标题用来看省略号").arg(i + 1));
    ListRig rig(list, v.dark, v.size());
    rig.view->setListWidth(v.width == 1024 ? 300 : 360);
    // Matches the twelve added titles and also c1, whose message holds 第一章, so the picture shows
    // thirteen hits. The long titles are there to show how the row cuts them off.
    rig.type(QStringLiteral("章"));
    rig.window.shoot(QStringLiteral("lists-conversations") + v.suffix());
    rig.type(QString());
    clickOn(rig.at(QStringLiteral("ai-conversations-bulk-delete")));
    clickOn(rig.at(QStringLiteral("ai-conversation-c1")));
    rig.window.shoot(QStringLiteral("lists-conversations-select") + v.suffix());
  }
}

TEST(ConversationListUi, IconsFollowAThemeChange) {
  ListRig rig;
  auto iconColour = [&](const QString& key) {
    const QImage image = rig.at<QToolButton>(key)->icon().pixmap(16, 16).toImage();
    // Starts at white and looks for the darkest pixel with an alpha above 200, which skips the
    // faint edges of the strokes. The result is a grey value from 0 to 255; icons that turn
    // lighter for the dark theme raise it.
    QRgb darkest = 0xFFFFFFFF;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) > 200 && qGray(image.pixel(x, y)) < qGray(darkest)) darkest = image.pixel(x, y);
    return qGray(darkest);
  };
  const int rowBefore = iconColour(QStringLiteral("ai-conversation-menu-c1"));
  const int headerBefore = iconColour(QStringLiteral("ai-conversations-search"));
  rig.window.settings.setThemeMode(ThemeMode::dark);
  ASSERT_TRUE(waitUntil([&] { return rig.window.theme->isDark(); }));
  // The theme already reports dark, but the widgets may take their new icons through events still
  // waiting, so these run before the icons are read again.
  QCoreApplication::processEvents();
  EXPECT_GT(iconColour(QStringLiteral("ai-conversation-menu-c1")), rowBefore);
  EXPECT_GT(iconColour(QStringLiteral("ai-conversations-search")), headerBefore);
}

TEST(ConversationListUi, ANewListKeepsUnchangedRows) {
  ListRig rig;
  QWidget* c1 = rig.at(QStringLiteral("ai-conversation-c1"));
  QWidget* c4 = rig.at(QStringLiteral("ai-conversation-c4"));
  QList<AiConversation> next = sample();
  next[3].title = QStringLiteral("世界观（改）");
  std::swap(next[0], next[1]);  // c2 first now
  rig.view->setConversations(next, QStringLiteral("c2"));
  // The same widget is kept although c1 moved from first to second place: a row is reused by
  // conversation, not by position. The row of c4 is replaced because its title changed.
  EXPECT_EQ(rig.at(QStringLiteral("ai-conversation-c1")), c1);
  QWidget* renamed = rig.at(QStringLiteral("ai-conversation-c4"));
  EXPECT_NE(renamed, c4);
  EXPECT_EQ(renamed->findChild<QLabel*>()->text(), QStringLiteral("世界观（改）"));
  EXPECT_EQ(rig.view->visibleIds(), (QStringList{QStringLiteral("c2"), QStringLiteral("c1"), QStringLiteral("c3"),
                                                 QStringLiteral("c4")}));
  // The added 1 makes this "at or above": equal positions pass too. No events have been run since
  // the new list was set.
  EXPECT_LT(rig.at(QStringLiteral("ai-conversation-c2"))->y(), c1->y() + 1);
  // Its menu still acts on the conversation it shows.
  clickOn(rig.at(QStringLiteral("ai-conversation-menu-c1")));
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (menu = named<QMenu>(QStringLiteral("ai-conversation-menu"))) && menu->isVisible(); }));
  menu->findChild<QAction*>(QStringLiteral("ai-conversation-action-rename"))->trigger();
  menu->close();
  EXPECT_EQ(rig.renamed, QStringList{QStringLiteral("c1")});
}

TEST(ConversationSearch, ANewListIsSearchedAsItIsNow) {
  ConversationSearchIndex index;
  QList<AiConversation> list = sample();
  index.reset(list);
  EXPECT_EQ(index.matches(QStringLiteral("林舟")), QList<int>{1});
  // A message added, a title changed, a conversation gone: the next search
  // sees the list as handed over.
  list[0].messages << said(QStringLiteral("林舟上场"));
  list[3].title = QStringLiteral("林舟的世界");
  list.removeAt(1);
  index.reset(list);
  // The list is now c1, c3 and c4, so the positions have shifted: 0 hits by its added message and
  // 2 by its new title.
  EXPECT_EQ(index.matches(QStringLiteral("林舟")), (QList<int>{0, 2}));
  list[0].messages[1].content = QStringLiteral("林木上场");  // same length, other text, saved later
  // The number of messages and their lengths are unchanged, so the later time is what tells the
  // two states apart. An index that compared counts and lengths alone would go on finding the old
  // text at position 0.
  list[0].updatedAt = list[0].updatedAt + std::chrono::seconds(2);
  index.reset(list);
  EXPECT_EQ(index.matches(QStringLiteral("林舟")), QList<int>{2});
}
