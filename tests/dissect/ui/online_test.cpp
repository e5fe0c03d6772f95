// 小说拆解's search path and 风格蒸馏's online page against the two sites
// configured to loopback servers, driven by their keys (offscreen).

#include "dissect/ui/book_dissect_dialog.h"
#include "dissect/ui/chapter_pick_list.h"
#include "dissect/ui/style_distill_dialog.h"
#include "dissect_fixture.h"
#include "novel_sites_fake.h"
#include "ui_shots.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

// Walks the two dialogs through search, book and chapter steps by looking up widgets under their
// string keys in one shown window. Each test creates its dialog as a child of that window, types a
// keyword and hands the started search task to expectBusyWhileSearching, which checks the button
// and then finishes the task. The test then opens a hit, ticks rows with tapRow and compares
// labels through text. The loopback sites record their requests, so a test can also prove how many
// pages were fetched.
class OnlineDialogs : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    ASSERT_TRUE(sites.started);
    window.resize(1024, 760);
    window.show();
  }
  void TearDown() override {
    // The dialogs go before the base fixture is torn down and before the window member dies. A
    // deleted child leaves its parent, so the window does not delete it again, and deleting the
    // null pointer of the dialog a test did not open does nothing.
    delete distill;
    delete dissect;
    ToolsTest::TearDown();
  }
  template <typename T>
  T* key(const QString& k) {
    // Widgets on hidden pages are passed over, so nullptr means missing or not on show. The check
    // that no notice is displayed relies on this.
    for (T* w : window.findChildren<T*>(k))
      if (w->isVisibleTo(&window)) return w;
    return nullptr;
  }
  // While a search runs its button shows the turning ring, not a label;
  // afterwards 搜索 again.
  void expectBusyWhileSearching(QCoro::Task<void> searching, const QString& button) {
    // QCoro tasks start at once, so the search has already run to its first suspension while the
    // argument was built. The event loop has not turned since then, so the busy state can be
    // checked here without a race against the answer.
    auto* b = window.findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr);
    const int width = b->width();
    auto* ring = b->findChild<QWidget*>(button + QStringLiteral("-busy"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisibleTo(&window));
    EXPECT_TRUE(b->text().isEmpty());
    EXPECT_FALSE(b->isEnabled());
    EXPECT_GE(b->width(), width);
    runTask(std::move(searching));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ring->isVisibleTo(&window));
    EXPECT_EQ(b->text(), QStringLiteral("搜索"));
  }
  // A missing label gives a marker text, so the comparison fails with a readable message instead
  // of dereferencing null.
  QString text(const QString& k) {
    auto* l = key<QLabel>(k);
    return l ? l->text() : QStringLiteral("<none>");
  }
  // Presses and releases at the same point near the left edge of the row. The assertion leaves
  // just this helper, so a missing row marks the test as failed but the test runs on.
  void tapRow(const QString& prefix, int row) {
    QWidget* w = window.findChild<QWidget*>(prefix + QString::number(row));
    ASSERT_NE(w, nullptr);
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, {20, 24});
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, {20, 24});
  }

  // 35 chapters per book, which is more than the 20 that the distill page lists.
  NovelSitesFake sites{35, 120ms};
  QWidget window;
  BookDissectDialog* dissect = nullptr;
  StyleDistillDialog* distill = nullptr;
};

TEST_F(OnlineDialogs, DissectFindsABookOnBothSitesAndDissectsItsChapters) {
  BookDissectDeps deps;
  deps.sources = sites.options();
  dissect = new BookDissectDialog(deps, nullptr, &window);
  dissect->show();
  key<QLineEdit>(QStringLiteral("dissect-keyword"))->setText(QStringLiteral("斗破苍穹"));
  expectBusyWhileSearching(dissect->search(), QStringLiteral("dissect-search"));
  QCoreApplication::processEvents();
  EXPECT_EQ(dissect->step(), DissectStep::results);
  EXPECT_EQ(text(QStringLiteral("dissect-result-count")), QStringLiteral("搜索结果 (3)"));
  EXPECT_EQ(text(QStringLiteral("dissect-result-author-2")), QStringLiteral("作者 三少"));
  EXPECT_EQ(key<QWidget>(QStringLiteral("dissect-notice-0")), nullptr);

  runTask(dissect->openHit(0));
  QCoreApplication::processEvents();
  EXPECT_EQ(text(QStringLiteral("dissect-book-title")), QStringLiteral("《斗破苍穹》（爱曲小说）· 35 章"));
  for (int row : {0, 1}) tapRow(QStringLiteral("dissect-chapter-"), row);
  EXPECT_EQ(key<QPushButton>(QStringLiteral("dissect-generate-batch"))->text(), QStringLiteral("拆选中的 2 章"));

  server.setHandler([](const FakeRequest&) { return FakeReply::json(200, textReply(QStringLiteral("## 第 1 章 · 1、风起第1"))); });
  runTask(dissect->startDissection());
  QCoreApplication::processEvents();
  // Both ticked chapters travel in a single model request, so the last request holds the whole
  // prompt.
  ASSERT_EQ(server.requests().size(), 1);
  const QString user = userOf(server.requests().last());
  EXPECT_TRUE(user.contains(QStringLiteral("【要拆的书】《斗破苍穹》（来源：爱曲小说）")));
  // The heading joins the position in the contents with the site's own title, which here carries a
  // number too.
  EXPECT_TRUE(user.contains(QStringLiteral("## 第 2 章 · 2、风起第2\n【正文（共 ")));
  EXPECT_TRUE(user.contains(QStringLiteral("第2章萧炎站在山崖上。")));
  EXPECT_FALSE(user.contains(QStringLiteral("最快更新")));
  EXPECT_EQ(text(QStringLiteral("dissect-outline-title")), QStringLiteral("本次拆了 2 章 + 一份世界观"));
  EXPECT_EQ(NovelSitesFake::countPrefix(sites.aiqu, "/1_1/"), 3);  // the contents and two chapters
  EXPECT_EQ(NovelSitesFake::count(sites.aiqu, "/robots.txt"), 1);
}

TEST_F(OnlineDialogs, DistillListsTwentyChaptersAndSamplesTheTickedOnesInTurn) {
  StyleDistillDeps deps;
  deps.skills = store.get();
  deps.sources = sites.options();
  distill = new StyleDistillDialog(deps, nullptr, &window);
  distill->show();
  click(key<QPushButton>(QStringLiteral("style-distill-online-entry")));
  key<QLineEdit>(QStringLiteral("style-distill-online-keyword"))->setText(QStringLiteral("斗破苍穹"));
  expectBusyWhileSearching(distill->search(), QStringLiteral("style-distill-online-search"));
  QCoreApplication::processEvents();
  EXPECT_EQ(text(QStringLiteral("style-distill-online-result-count")), QStringLiteral("搜索结果 (3)"));
  runTask(distill->openHit(2));  // 书酷阁's book
  QCoreApplication::processEvents();
  EXPECT_EQ(text(QStringLiteral("style-distill-online-book")), QStringLiteral("《斗破苍穹之无上之境》（书酷阁）· 目录共 35 章"));
  // Rows count from 0, so row 19 is the twentieth and last one, although the book has 35 chapters.
  EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("style-distill-online-chapter-19")), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("style-distill-online-chapter-20")), nullptr);

  auto* sample = key<QPushButton>(QStringLiteral("style-distill-online-sample"));
  click(key<QPushButton>(QStringLiteral("style-distill-online-select-all")));
  EXPECT_EQ(sample->text(), QStringLiteral("✓ 用选中的 20 章取样"));
  click(key<QPushButton>(QStringLiteral("style-distill-online-clear-all")));
  EXPECT_EQ(text(QStringLiteral("style-distill-online-cost")), QStringLiteral("先在上面勾要取样的章 —— 一次最多 20 章。"));
  // Ticked out of order on purpose: rows 4, 0 and 2 must come back in the sample note as chapters
  // 1, 3 and 5, in the order of the contents.
  for (int row : {4, 0, 2}) tapRow(QStringLiteral("style-distill-online-chapter-"), row);
  EXPECT_EQ(sample->text(), QStringLiteral("✓ 用选中的 3 章取样"));

  click(sample);
  // One chapter after another, the button counting along.
  EXPECT_TRUE(waitUntil([&] { return sample->text() == QStringLiteral("正在抓第 2 / 3 章…"); }));
  ASSERT_TRUE(waitUntil([&] { return !distill->sample() ? false : true; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(text(QStringLiteral("style-distill-online-sample-note"))
                  .startsWith(QStringLiteral("样本：来自《斗破苍穹之无上之境》的第 1、3、5 章 · 共 ")));
  EXPECT_NE(key<QPushButton>(QStringLiteral("style-distill-start")), nullptr);
  // This book's contents page lies under /book/8/, so the three requests counted here are the
  // three chapter pages.
  EXPECT_EQ(NovelSitesFake::countPrefix(sites.shukuge, "/book/7/"), 3);
}

}  // namespace
