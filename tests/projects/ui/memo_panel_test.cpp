// The memo panel over a real memos.json: groups, cards, search, the
// editor's dirty state, the order changed by dropping a card on another,
// and the error line with its retry.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "projects/store/memo_store.h"
#include "shell/ui/theme_controller.h"
#include "projects/ui/memo_panel.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::click;

namespace {

// Drives the memo panel as a user would, finding widgets by object name, then checks both the
// panel's state and the MemoStore behind it. Only visible widgets are found, so nullptr also means
// that something is not on screen, which the waits for the error line and the search hint rely on.
// A panel works either on a store handed to it or, when that is null, on one reached through
// store() for the given path. Loading may finish after the panel is shown, so tests wait for a
// widget or for isLoaded before they act.
template <typename T>
T* find(QWidget* root, const QString& name) {
  for (T* w : root->findChildren<T*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

// The member order matters: path needs home, and the panel holds a plain pointer to the store.
// Destruction runs backwards, so the panel goes first, then the store, and the temporary home
// last. The panel is shown at once because find skips hidden widgets.
struct MemoWindow {
  test::TempHome home;
  QString path = home.appSupport() + QStringLiteral("/memos.json");
  std::unique_ptr<MemoStore> store = std::make_unique<MemoStore>(path);
  std::unique_ptr<MemoPanel> panel;
  MemoWindow() {
    panel = std::make_unique<MemoPanel>(store.get(), QString(), std::nullopt);
    panel->resize(1000, 640);
    panel->show();
  }
  // Ids in the order the panel displays them, which is what the reorder test compares.
  QStringList shownIds() const {
    QStringList out;
    for (const Memo& m : panel->shownMemos()) out << m.id;
    return out;
  }
};

}  // namespace

TEST(MemoPanelUi, WritesAMemoThroughTheEditor) {
  MemoWindow w;
  // The group button stands for a loaded board; clicking before it is there would hand click a
  // null widget.
  ASSERT_TRUE(test::waitUntil([&] { return find<QPushButton>(w.panel.get(), "memo-group-all") != nullptr; }));
  for (const char* key : {"memo-group-all", "memo-new-group", "memo-search", "memo-new-card"}) {
    EXPECT_TRUE(w.panel->findChild<QWidget*>(QString::fromLatin1(key))) << key;
  }
  click(find<QPushButton>(w.panel.get(), "memo-new-card"));
  ASSERT_TRUE(w.panel->editingMemoId());
  auto* field = find<QPlainTextEdit>(w.panel.get(), "memo-editor-field");
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, "dragon");
  EXPECT_TRUE(w.panel->dirty());
  EXPECT_TRUE(find<QLabel>(w.panel.get(), "memo-unsaved"));
  click(find<QPushButton>(w.panel.get(), "memo-save"));
  EXPECT_FALSE(w.panel->dirty());
  EXPECT_EQ(w.panel->lastNotice(), QStringLiteral("已保存"));
  // The store is read right after the click, so saving must reach it before click returns. The new
  // memo also has to land in the first group, as no other was chosen.
  EXPECT_EQ(w.store->memos().first().text, QStringLiteral("dragon"));
  EXPECT_EQ(w.store->memos().first().groupId, w.store->groups().first().id);

  // Another group while editing unsaved text drops the text.
  QTest::keyClicks(find<QPlainTextEdit>(w.panel.get(), "memo-editor-field"), "!!");
  click(find<QPushButton>(w.panel.get(), QStringLiteral("memo-group-") + w.store->groups()[1].id));
  EXPECT_FALSE(w.panel->editingMemoId());
  EXPECT_EQ(w.store->memos().first().text, QStringLiteral("dragon"));

  // Search spans the groups and switches dragging off.
  w.panel->selectGroup(w.store->groups()[1].id);
  auto* search = find<QLineEdit>(w.panel.get(), "memo-search");
  // The selected second group is empty, so the one hit must come from the first group, and DRAG
  // must match dragon whatever the case.
  QTest::keyClicks(search, "DRAG");
  ASSERT_TRUE(test::waitUntil([&] { return find<QLabel>(w.panel.get(), "memo-search-hint") != nullptr; }));
  EXPECT_EQ(find<QLabel>(w.panel.get(), "memo-search-hint")->text(), QStringLiteral("搜索中 · 跨分组 1 条"));
  EXPECT_FALSE(w.panel->canReorder());
  EXPECT_EQ(w.panel->shownMemos().size(), 1);
  click(find<QToolButton>(w.panel.get(), "memo-search-clear"));
  // Clearing the search returns to the selected group, which has no memos, rather than to all of
  // them.
  EXPECT_TRUE(w.panel->shownMemos().isEmpty());
}

TEST(MemoPanelUi, ANarrowColumnKeepsTheSearchAndTheNewButtonInSight) {
  MemoWindow w;
  ASSERT_TRUE(test::waitUntil([&] { return find<QPushButton>(w.panel.get(), "memo-new-card") != nullptr; }));
  // 1000 is a wide board; 480 is what is left beside the side bar and the
  // assistant at 1440, 430 about what is left at 1024 (the group rail
  // takes 176 of it).
  for (int width : {1000, 480, 430}) {
    w.panel->resize(width, 640);
    // A board that asks for more than its column is cut off at the right
    // by the workspace's splitter. The new size and the layout after it
    // come when the window system and a loaded machine get to them.
    EXPECT_TRUE(test::waitUntil([&] {
      // The size is asked for again on every poll, in case an earlier request was overridden or
      // has not taken effect yet.
      if (w.panel->width() != width) w.panel->resize(width, 640);
      auto* search = find<QWidget>(w.panel.get(), QStringLiteral("memo-search"));
      // mapTo gives the position in the panel's own coordinates; the widget's geometry would be
      // relative to its direct parent. The check on search comes first because it may be null
      // during a poll.
      return w.panel->width() == width && search &&
             w.panel->rect().contains(QRect(search->mapTo(w.panel.get(), QPoint(0, 0)), search->size()));
    }));
    EXPECT_LE(w.panel->minimumSizeHint().width(), width);
    EXPECT_EQ(w.panel->width(), width);
    for (const char* key : {"memo-new-card", "memo-search"}) {
      auto* control = find<QWidget>(w.panel.get(), QString::fromLatin1(key));
      ASSERT_NE(control, nullptr) << key;
      const QRect inPanel(control->mapTo(w.panel.get(), QPoint(0, 0)), control->size());
      EXPECT_TRUE(w.panel->rect().contains(inPanel)) << key << " at " << width << ": " << inPanel.x() << "+"
                                                     << inPanel.width();
      // Lying inside the panel is not enough: a control squeezed below its minimum would pass that
      // check and still be unusable.
      EXPECT_GE(control->width(), control->minimumSizeHint().width()) << key << " at " << width;
    }
  }
}

TEST(MemoPanelUi, DroppingACardOnAnotherReorders) {
  MemoWindow w;
  ASSERT_TRUE(test::waitUntil([&] { return w.store->isLoaded(); }));
  const QString group = w.store->groups().first().id;
  for (const char* t : {"一", "二", "三"}) w.store->updateMemoText(w.store->createMemo(group)->id, QString::fromUtf8(t));
  w.panel->selectGroup(group);
  // The starting order is read from the panel, not taken from the order of creation, so the test
  // does not depend on where new memos are placed.
  const QStringList before = w.shownIds();
  ASSERT_EQ(before.size(), 3);
  ASSERT_TRUE(w.panel->canReorder());
  // The drop the card receives at the end of a drag of the third card.
  QWidget* target = find<QWidget>(w.panel.get(), QStringLiteral("memo-card-") + before[0]);
  ASSERT_NE(target, nullptr);
  QMimeData data;
  // The drag carries the memo's id as UTF-8 under the panel's private type, and the card that
  // receives the drop is the target.
  data.setData(QStringLiteral("application/x-pendraleth-memo-card"), before[2].toUtf8());
  QDragEnterEvent enter(target->rect().center(), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // In a real drag Qt delivers a drop only to a widget that accepted the drag. sendEvent skips
  // that rule, so acceptance is checked here by itself.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(target->rect().center()), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  ASSERT_TRUE(test::waitUntil([&] { return w.shownIds() != before; }));
  // The dragged card takes the target's place and the others move down: from 1, 2, 3, dropping 3
  // on 1 gives 3, 1, 2.
  EXPECT_EQ(w.shownIds(), (QStringList{before[2], before[0], before[1]}));
  // A short tap opens the card instead.
  QWidget* card = find<QWidget>(w.panel.get(), QStringLiteral("memo-card-") + before[1]);
  ASSERT_NE(card, nullptr);
  QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  ASSERT_TRUE(test::waitUntil([&] { return w.panel->editingMemoId() == before[1]; }));
}

TEST(MemoPanelUi, AnUnreadableBoardShowsTheErrorWithRetry) {
  test::TempHome home;
  const QString path = home.appSupport() + QStringLiteral("/memos.json");
  QDir().mkpath(home.appSupport());
  {
    // The inner block closes the file, and so flushes it, before the panel reads it. The content
    // is valid JSON, but a memo's text is a number instead of a string, so the board must be
    // refused.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"cards\":[{\"text\":1}]}");
  }
  // Without a store the panel works from the path, and the test reaches its store through
  // panel.store().
  MemoPanel panel(nullptr, path, std::nullopt);
  panel.resize(900, 600);
  panel.show();
  ASSERT_TRUE(test::waitUntil([&] { return find<QLabel>(&panel, "memo-error") != nullptr; }));
  EXPECT_EQ(find<QLabel>(&panel, "memo-error")->text(), MemoStore::unreadableMessage());
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The repaired board has a group with the id g, so the button memo-group-g proves that the
    // retry read the file again.
    f.write("{\"version\":1,\"groups\":[{\"id\":\"g\",\"name\":\"修好了\"}],\"cards\":[]}");
  }
  click(find<QPushButton>(&panel, "memo-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return find<QLabel>(&panel, "memo-error") == nullptr; }));
  EXPECT_TRUE(find<QPushButton>(&panel, "memo-group-g"));
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  panel.store()->updateMemoText(panel.store()->createMemo(QStringLiteral("g"))->id, QStringLiteral("第一条备忘\n主角的秘密"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(panel.grab().save(dir + QStringLiteral("/memo-panel.png")));
}

// Two themes at two widths give four rounds, and each saves the board and the open editor, eight
// pictures in all. A new home for every round keeps memos and settings from carrying over.
TEST(MemoPanelUi, Screenshots) {
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  // Saving a picture does not create missing folders, so the folder has to exist first.
  QDir().mkpath(dir);
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      test::TempHome home;
      EndpointList registry;
      SettingsService settings(&registry, nullptr);
      // Loading runs to its end before the mode is set, so that it cannot replace the chosen theme
      // afterwards.
      test::runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
      settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      QWidget top;
      AppThemeController theme(&settings);
      // A fixed answer keeps the desktop's own dark setting out of the pictures.
      theme.setSystemDarkProvider([] { return false; });
      theme.setTarget(&top);
      theme.refresh();
      auto* layout = new QVBoxLayout(&top);
      layout->setContentsMargins(0, 0, 0, 0);
      MemoStore store(home.appSupport() + QStringLiteral("/memos.json"));
      auto* panel = new MemoPanel(&store, QString(), std::nullopt, &top);
      layout->addWidget(panel);
      top.resize(width, width == 1024 ? 700 : 900);
      top.show();
      const QString first = store.groups().first().id;
      int n = 0;
      for (const char* text : {"主角的秘密\n他其实是龙族的后裔，第三卷揭晓。", "伏笔：第12章的玉佩", "反派动机\n想要夺回失去的王位",
                               "节奏：每三章一个小高潮", "灵感：雨夜的追逐戏"}) {
        // n runs from 0 to 4, so memos 0, 2 and 4 go to the first group and 1 and 3 to the second.
        const Memo m = *store.createMemo(n++ % 2 ? store.groups()[1].id : first);
        store.updateMemoText(m.id, QString::fromUtf8(text));
      }
      store.togglePinned(store.memos().first().id);
      // The memos are spread over two groups, so only the view of all groups shows the five of
      // them together.
      panel->selectGroup(QString::fromLatin1(MemoStore::kAllGroups));
      QCoreApplication::processEvents();
      const QString name = QStringLiteral("/memo-panel-%1-%2.png").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(top.grab().save(dir + name));
      panel->openMemo(store.memos()[1].id);
      // One typed letter makes the text differ from the saved memo, so the picture shows the
      // editor with unsaved changes.
      QTest::keyClicks(panel->findChild<QPlainTextEdit*>(QStringLiteral("memo-editor-field")), "x");
      QCoreApplication::processEvents();
      EXPECT_TRUE(top.grab().save(dir + QStringLiteral("/memo-editor-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
    }
  }
}
