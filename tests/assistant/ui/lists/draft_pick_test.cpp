// The draft pick dialog the chapter page and the assistant panel share:
// three lanes streaming at once into their cards, lanes that fail or end
// blank, "全部重来" while lanes stream, choosing a
// finished lane while the others still run, and the dialog that a tap
// beside it does not close.
#include "ai/ai_exception.h"
#include "lists_rig.h"
#include "writing/ui/pipeline/draft_pick_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>

using namespace pnd;
using namespace pnd::test;

namespace {

// Streams the test feeds by hand: every factory call opens one, in order.
struct LaneFeed {
  // Filled in the order the streams are opened. When no call throws, entries 0 to 2 belong to the
  // three lanes and a restart adds 3 to 5 for the same lanes.
  QList<StreamSink<QString>> sinks;
  QStringList requests;
  std::function<void(int call)> throwOn;  // may throw instead of streaming

  DraftLanes::StreamFactory factory() {
    return [this](const QString& request) {
      requests << request;
      // The request is recorded before a possible throw, so the number counts failed calls too. A
      // call that throws adds a request but no sink; if call 1 throws, the sink of lane 2 ends up
      // at position 1.
      const int call = int(requests.size()) - 1;
      if (throwOn) throwOn(call);
      return TextStream([this](StreamSink<QString> sink) { sinks << sink; });
    };
  }
};

struct PickRig {
  ThemedWindow window;
  LaneFeed feed;
  DraftPickContent* view = nullptr;
  // Two layers: the outer one is empty until the dialog content reports that it is finished, the
  // inner one is empty when it was cancelled and holds the text when a lane was chosen.
  std::optional<std::optional<QString>> answer;

  explicit PickRig(std::function<void(int)> throwOn = {}, bool dark = false, QSize size = {1024, 700})
      : window(dark, size) {
    // Has to be set before the content is built with the factory, or the first calls would miss
    // the chosen failure.
    feed.throwOn = std::move(throwOn);
    view = new DraftPickContent(QStringLiteral("写第三章的开头"), feed.factory(), nullptr, window.top.get());
    QObject::connect(view, &DraftPickContent::finished, window.top.get(), [this](std::optional<QString> t) { answer = t; });
    window.column->addWidget(view, 0, Qt::AlignCenter);
    QCoreApplication::processEvents();
  }
  template <typename T = QWidget>
  T* lane(const char* prefix, int i) const {
    // The key is the prefix followed by the lane number counted from 0, as in gacha-use-0. The
    // helpers below use the result without a null check, so they need a lane that exists.
    return named<T>(QString::fromLatin1(prefix) + QString::number(i), view);
  }
  QString status(int i) const { return lane<QLabel>("gacha-status-", i)->text(); }
  QString text(int i) const { return lane<QPlainTextEdit>("gacha-text-", i)->toPlainText(); }
  bool shown(const char* prefix, int i) const { return lane(prefix, i)->isVisibleTo(view); }
  bool usable(int i) const { return lane<QPushButton>("gacha-use-", i)->isEnabled(); }
  bool allFailedShown() const { return named(QStringLiteral("gacha-all-failed"), view)->isVisibleTo(view); }
};

}  // namespace

TEST(DraftPickDialog, ThreeLanesStreamAtOnce) {
  PickRig rig;
  ASSERT_EQ(rig.feed.sinks.size(), 3);
  EXPECT_EQ(rig.feed.requests, QStringList(3, QStringLiteral("写第三章的开头")));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.status(i), QStringLiteral("生成中…"));
  // Pieces of the three lanes arrive interleaved.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 3; ++i) rig.feed.sinks[i].push(draftLaneLetter(i) + QString::number(round));
  }
  // Pushed text reaches the cards with a delay. C19 is the last piece pushed, so its arrival is
  // the sign to check all three lanes.
  ASSERT_TRUE(waitUntil([&] { return rig.text(2).endsWith(QStringLiteral("C19")); }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(rig.text(i).startsWith(draftLaneLetter(i) + QStringLiteral("0") + draftLaneLetter(i) + QStringLiteral("1")));
    EXPECT_FALSE(rig.usable(i));
  }
  rig.feed.sinks[0].finish();
  // The reason shown later is just 配额用完: the leading "Exception: " is dropped before it reaches
  // the card.
  rig.feed.sinks[1].fail(std::make_exception_ptr(std::runtime_error("Exception: 配额用完")));
  ASSERT_TRUE(waitUntil([&] { return rig.status(1) == QStringLiteral("失败"); }));
  EXPECT_EQ(rig.status(0), QStringLiteral("已完成"));
  EXPECT_TRUE(rig.usable(0));
  // A failure after some text: the reason above the partial text, not usable.
  EXPECT_TRUE(rig.shown("gacha-error-", 1));
  EXPECT_EQ(rig.lane<QLabel>("gacha-error-", 1)->text(), QStringLiteral("配额用完"));
  EXPECT_TRUE(rig.shown("gacha-text-", 1));
  EXPECT_FALSE(rig.usable(1));
  EXPECT_EQ(rig.status(2), QStringLiteral("生成中…"));
  EXPECT_FALSE(rig.allFailedShown());

  // Choosing lane A while C still streams closes with A's whole text and stops C.
  clickOn(rig.lane("gacha-use-", 0));
  ASSERT_TRUE(rig.answer.has_value() && rig.answer->has_value());
  QString whole;
  for (int r = 0; r < 20; ++r) whole += QStringLiteral("A") + QString::number(r);
  EXPECT_EQ(**rig.answer, whole);
  EXPECT_TRUE(rig.feed.sinks[2].cancelled());
  // A push after the cancel must have no effect on the card, even once the pending events have
  // run.
  rig.feed.sinks[2].push(QStringLiteral("迟到的"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(rig.text(2).contains(QStringLiteral("迟到的")));
}

TEST(DraftPickDialog, BlankAndFailedLanesAndTheRetry) {
  PickRig rig;
  rig.feed.sinks[0].push(QStringLiteral("  \n"));
  rig.feed.sinks[0].finish();
  // The card does not show this error's own message. A timeout gets a fixed wording, as the check
  // of lane 1 below spells out.
  rig.feed.sinks[1].fail(std::make_exception_ptr(ModelTimeoutError(QStringLiteral("连接超时"), std::chrono::seconds(60))));
  rig.feed.sinks[2].push(QStringLiteral("写了一半"));
  ASSERT_TRUE(waitUntil([&] { return rig.status(0) == QStringLiteral("失败") && rig.status(1) == QStringLiteral("失败"); }));
  EXPECT_EQ(rig.lane<QLabel>("gacha-error-", 0)->text(), QStringLiteral("这一路没有返回任何内容"));
  EXPECT_FALSE(rig.shown("gacha-text-", 0));  // nothing but blanks to show
  EXPECT_EQ(rig.lane<QLabel>("gacha-error-", 1)->text(), QStringLiteral("等太久没等到回应"));
  EXPECT_FALSE(rig.usable(0));
  // Two of three lanes have failed, and the shared notice waits for the third.
  EXPECT_FALSE(rig.allFailedShown());
  // Nothing is left once the prefix is removed, so the card falls back to a general sentence
  // instead of showing an empty reason.
  rig.feed.sinks[2].fail(std::make_exception_ptr(std::runtime_error("Exception: ")));
  ASSERT_TRUE(waitUntil([&] { return rig.allFailedShown(); }));
  EXPECT_EQ(named<QLabel>(QStringLiteral("gacha-all-failed"), rig.view)->text(),
            QStringLiteral("3 路全都没成功 —— 原因写在各自的卡片上，可以点「全部重来」再试一次。"));
  EXPECT_EQ(rig.lane<QLabel>("gacha-error-", 2)->text(), QStringLiteral("这一路失败了"));
  EXPECT_EQ(rig.text(2), QStringLiteral("写了一半"));  // the partial text stays under the reason

  // "全部重来": every lane cleared and started again with a new stream.
  clickOn(named(QStringLiteral("gacha-restart"), rig.view));
  ASSERT_EQ(rig.feed.sinks.size(), 6);
  EXPECT_FALSE(rig.allFailedShown());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.status(i), QStringLiteral("生成中…"));
    EXPECT_TRUE(rig.text(i).isEmpty());
  }
  // Entry 4 is the second stream opened by the restart, 3 + 1, and so feeds lane 1.
  rig.feed.sinks[4].push(QStringLiteral("新的"));
  rig.feed.sinks[4].finish();
  ASSERT_TRUE(waitUntil([&] { return rig.usable(1); }));
  EXPECT_EQ(rig.text(1), QStringLiteral("新的"));
}

TEST(DraftPickDialog, RetryWhileStreamingCancelsTheOldStreams) {
  PickRig rig;
  for (int i = 0; i < 3; ++i) rig.feed.sinks[i].push(QStringLiteral("旧"));
  ASSERT_TRUE(waitUntil([&] { return rig.text(2) == QStringLiteral("旧"); }));
  clickOn(named(QStringLiteral("gacha-restart"), rig.view));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(rig.feed.sinks[i].cancelled()) << i;
    EXPECT_TRUE(rig.text(i).isEmpty()) << i;
  }
  // The late piece goes to the old stream before the new one gets its text. Lane 0 must then read
  // exactly 新, which fails if the old stream still writes to the card.
  rig.feed.sinks[0].push(QStringLiteral("旧的尾巴"));
  rig.feed.sinks[3].push(QStringLiteral("新"));
  ASSERT_TRUE(waitUntil([&] { return rig.text(0) == QStringLiteral("新"); }));
}

TEST(DraftPickDialog, AFactoryThatThrowsFailsItsLaneOnly) {
  PickRig rig([](int call) {
    // Call 1 is the second lane. The exception comes out of the factory itself, before a stream
    // exists, and must end as a failed card without stopping the lanes on either side.
    if (call == 1) throw ModelTimeoutError(QStringLiteral("连不上"), std::chrono::seconds(5));
  });
  ASSERT_TRUE(waitUntil([&] { return rig.status(1) == QStringLiteral("失败"); }));
  EXPECT_EQ(rig.lane<QLabel>("gacha-error-", 1)->text(), QStringLiteral("等太久没等到回应"));
  EXPECT_EQ(rig.status(0), QStringLiteral("生成中…"));
  EXPECT_EQ(rig.status(2), QStringLiteral("生成中…"));
  clickOn(named(QStringLiteral("gacha-cancel"), rig.view));
  ASSERT_TRUE(rig.answer.has_value());
  // Cancelling does report an end, but with no text, which differs from a dialog that has not
  // finished.
  EXPECT_FALSE(rig.answer->has_value());
  EXPECT_TRUE(rig.feed.sinks[0].cancelled());
}

TEST(DraftPickDialog, ATapBesideTheDialogDoesNotCloseIt) {
  ThemedWindow window;
  LaneFeed feed;
  bool done = false;
  std::optional<QString> answer = QStringLiteral("unset");
  auto run = [&]() -> QCoro::Task<void> {
    answer = co_await showDraftPickDialog(window.top.get(), QStringLiteral("再写一版"), feed.factory());
    done = true;
  };
  auto task = run();
  QWidget* barrier = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (barrier = named(QStringLiteral("app-dialog-barrier"))) != nullptr; }));
  // A point close to the barrier's corner, away from the dialog in its middle. Escape is tried as
  // well, and the events run before the check so that a close would have had time to happen.
  QTest::mouseClick(barrier, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  QTest::keyClick(barrier, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(done);
  // One lane is enough: lanes 0 and 1 are still streaming when the third becomes usable and is
  // chosen.
  feed.sinks[2].push(QStringLiteral("第三版"));
  feed.sinks[2].finish();
  QWidget* use = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    use = named(QStringLiteral("gacha-use-2"));
    return use && use->isEnabled();
  }));
  clickOn(use);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(answer, QStringLiteral("第三版"));
}

TEST(DraftPickDialog, Screenshots) {
  for (const ShotVariant& v : kShotVariants) {
    ThemedWindow window(v.dark, v.size());
    LaneFeed feed;
    // The task begins at once and stays pending while the lanes are fed, so it is kept and awaited
    // only at the end of the round.
    auto task = showDraftPickDialog(window.top.get(),
                                    QStringLiteral("续写第三章：主角在雨夜里回到旧宅，发现门上的铜锁已经被人换过。"
                                                   "要求紧张、克制，不要出现大段心理描写，结尾留一个悬念。"
                                                   "字数两千左右，延续前两章的第三人称视角。再补充一句很长的要求看看三行之后会不会截断。"),
                                    feed.factory());
    ASSERT_TRUE(waitUntil([&] { return feed.sinks.size() == 3; }));
    feed.sinks[0].push(QStringLiteral("雨下得很密。林舟站在旧宅门口，手电的光落在铜锁上——锁是新的。\n\n他记得很清楚，"
                                      "三年前离开的时候，这把锁锈得几乎打不开。"));
    feed.sinks[0].finish();
    feed.sinks[1].push(QStringLiteral("门上的铜锁亮得刺眼。"));
    feed.sinks[2].push(QStringLiteral("他没有马上开门。"));
    // Puts three states into one picture: a finished lane, one still streaming, and one that
    // failed after some text.
    feed.sinks[2].fail(std::make_exception_ptr(std::runtime_error("Exception: 服务器繁忙，请稍后再试")));
    QWidget* card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      card = named(QStringLiteral("gacha-use-0"));
      return card && card->isEnabled();
    }));
    window.shoot(QStringLiteral("lists-draft-pick") + v.suffix());
    clickOn(named(QStringLiteral("gacha-cancel")));
    // Waits for the cancelled dialog to finish while the window and the feed still exist, and
    // checks that cancelling gives no text although lane 0 was ready.
    EXPECT_FALSE(runTask(std::move(task)).has_value());
  }
}
