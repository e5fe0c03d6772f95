// The shared chat controls on their own: the input bar's keys, limits,
// counter, button and live figures; the follow-latest policy and the jump
// buttons over a real scroll area.
#include "shell/ui/chat/chat_input_bar.h"
#include "shell/app_palette.h"
#include "shell/ui/chat/chat_transcript_view.h"
#include "shell/ui/chat/follow_latest_scroller.h"
#include "qt_wait.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Holds a shown input bar and counts its two callbacks, so a test can tell a send from a stop by
// number. Both lambdas capture this, so a Bar has to stay where it was built.
struct Bar {
  Bar() {
    bar.onSend = [this] { ++sends; };
    bar.onStop = [this] { ++stops; };
    bar.resize(520, 240);
    bar.show();
  }
  // Looks a label up by object name. The result is null when no such label exists and the callers
  // use it unchecked, so the names have to match those the bar sets.
  QLabel* label(const char* key) { return bar.findChild<QLabel*>(QString::fromLatin1(key)); }
  ChatInputBar bar;
  int sends = 0;
  int stops = 0;
};

}  // namespace

TEST(ChatInputBar, EnterSendsAndShiftEnterBreaksTheLine) {
  Bar b;
  b.bar.field()->insertPlainText(QStringLiteral("第一行"));
  // The next insert goes in at the cursor, so the break must also leave the cursor behind itself
  // for the second line to land after it.
  QTest::keyClick(b.bar.field(), Qt::Key_Return, Qt::ShiftModifier);
  b.bar.field()->insertPlainText(QStringLiteral("第二行"));
  EXPECT_EQ(b.bar.text(), QStringLiteral("第一行\n第二行"));
  EXPECT_EQ(b.sends, 0);
  QTest::keyClick(b.bar.field(), Qt::Key_Return);
  EXPECT_EQ(b.sends, 1);
  EXPECT_EQ(b.bar.text(), QStringLiteral("第一行\n第二行"));  // the host clears it, not the bar
  // Ctrl+Enter and the keypad's Enter are not the send key.
  QTest::keyClick(b.bar.field(), Qt::Key_Return, Qt::ControlModifier);
  // The keypad's Enter has a key code of its own, Key_Enter. sendEvent delivers at once and leaves
  // the event with the caller, so a local one will do and the count can be read straight away.
  QKeyEvent keypad(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
  QApplication::sendEvent(b.bar.field(), &keypad);
  EXPECT_EQ(b.sends, 1);
}

TEST(ChatInputBar, LimitsCounterAndButtonByLength) {
  // counterText is compared just for rows with counter set. The warning text below is fixed at
  // 50,001, so another row with warning set would need its own figure.
  struct Case {
    qsizetype length;
    bool counter;
    QString counterText;
    bool warning;
    bool sendable;
    QString tooltip;
  };
  // The rows stand on both sides of each edge: 24,999 hides the counter and 25,000 shows it;
  // 50,000 can still be sent and 50,001 is over by 1.
  const QList<Case> cases{
      {10, false, {}, false, true, QStringLiteral("发送（Enter）")},
      {24999, false, {}, false, true, QStringLiteral("发送（Enter）")},
      {25000, true, QStringLiteral("已输入 25,000 / 50,000 字"), false, true, QStringLiteral("发送（Enter）")},
      {50000, true, QStringLiteral("已输入 50,000 / 50,000 字"), false, true, QStringLiteral("发送（Enter）")},
      {50001, true, QStringLiteral("已超出 1 字（上限 5 万字）"), true, false, QStringLiteral("已超出单条消息字数上限（5 万字）")},
  };
  Bar b;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // One bar serves all the rows, so the count starts again here.
    b.sends = 0;
    // The character is a single UTF-16 unit, so c.length is both the string's size and the number
    // of characters.
    b.bar.setText(QString(c.length, u'字'));
    EXPECT_EQ(b.label("ai-input-counter")->isVisibleTo(&b.bar), c.counter);
    if (c.counter) {
      EXPECT_EQ(b.label("ai-input-counter")->text(), c.counterText);
    }
    EXPECT_EQ(b.label("ai-input-too-long")->isVisibleTo(&b.bar), c.warning);
    if (c.warning) {
      EXPECT_TRUE(b.label("ai-input-too-long")->text().contains(QStringLiteral("当前 50,001 字")));
    }
    EXPECT_EQ(b.bar.sendButton()->isEnabled(), c.sendable);
    EXPECT_EQ(b.bar.sendButton()->toolTip(), c.tooltip);
    QTest::keyClick(b.bar.field(), Qt::Key_Return);
    b.bar.sendButton()->click();
    // The key and the click count one send each, which makes 2. The first leaves the text in
    // place, so the second meets the same length.
    EXPECT_EQ(b.sends, c.sendable ? 2 : 0);
  }
}

TEST(ChatInputBar, BusyButtonStopsEvenWithoutText) {
  Bar b;
  b.bar.setBusy(true);
  EXPECT_EQ(b.bar.sendButton()->toolTip(), QStringLiteral("停止生成"));
  b.bar.sendButton()->click();
  EXPECT_EQ(b.stops, 1);
  EXPECT_EQ(b.sends, 0);
  // Enter still asks the host, which ignores it while a turn runs.
  QTest::keyClick(b.bar.field(), Qt::Key_Return);
  // The field is empty here too, so Enter reaches the host with neither text nor an idle bar.
  EXPECT_EQ(b.sends, 1);
  // Spaces only: faint but pressable.
  b.bar.setBusy(false);
  b.bar.setText(QStringLiteral("   "));
  EXPECT_TRUE(b.bar.sendButton()->isEnabled());
}

// The send button's look, the box's focus and the counter over the limit
// change their own widget only: the bar's sheet, set again, polished the
// field, the chips and every label under the bar at each send and each
// turn's end.
TEST(ChatInputBar, AStateOfTheMomentLeavesTheBarsSheetAlone) {
  Bar b;
  QApplication::processEvents();
  const QString sheet = b.bar.styleSheet();
  const AppPalette p = AppPalette::of(&b.bar);
  // Reads one pixel, halfway across and a quarter of the way down. The mask drops the alpha byte,
  // so the expected colours are masked the same way.
  const auto fillOf = [&] {
    QApplication::processEvents();
    const QImage shot = b.bar.sendButton()->grab().toImage();
    return shot.pixel(shot.width() / 2, shot.height() / 4) & 0xffffff;
  };
  // Taken while the field is empty and no turn runs; the fourth case must come back to it.
  const QRgb faint = fillOf();
  struct Case {
    const char* what;
    std::function<void()> act;
    std::optional<QRgb> fill;  // the button's colour, opaque ones only
  };
  // The cases build on each other and must keep their order: the focus case expects the error
  // colour because the turn started before it is still running.
  const Case cases[] = {
      {"text to send", [&] { b.bar.setText(QStringLiteral("写下一章")); }, p.accent & 0xffffff},
      {"a turn running", [&] { b.bar.setBusy(true); }, StatusColors::error & 0xffffff},
      {"the field focused", [&] { b.bar.field()->setFocus(); }, StatusColors::error & 0xffffff},
      {"the turn over, the field emptied",
       [&] {
         b.bar.setBusy(false);
         b.bar.clear();
       },
       faint},
      {"over the limit", [&] { b.bar.setText(QString(50'001, QChar(u'字'))); }, std::nullopt},
  };
  for (const Case& c : cases) {
    c.act();
    if (c.fill) {
      EXPECT_EQ(fillOf(), *c.fill) << c.what;
    }
    EXPECT_EQ(b.bar.styleSheet(), sheet) << c.what;
  }
  // Were the two colours equal, the first case could pass with the button unchanged.
  EXPECT_NE(faint, p.accent & 0xffffff);
}

TEST(ChatInputBar, LiveFiguresShortenByParts) {
  const QFontMetrics fm(QApplication::font());
  const QString three = QStringLiteral("1 轮 · 3 步 | 首字 1.2 s | 速度 35 字/s");
  const QString two = QStringLiteral("1 轮 · 3 步 | 首字 1.2 s …");
  const QString one = QStringLiteral("1 轮 · 3 步 …");
  EXPECT_EQ(fitMetricsText(three, fm, 10000), three);
  // The room is exactly the width of the shortened text, so a text as wide as its room has to
  // count as fitting.
  EXPECT_EQ(fitMetricsText(three, fm, fm.horizontalAdvance(two)), two);
  EXPECT_EQ(fitMetricsText(three, fm, fm.horizontalAdvance(one) + 2), one);
  const QString plain = QStringLiteral("没有分隔的一长串运行数据没有分隔的一长串运行数据");
  // With no separator there is no part to drop, so the text itself is cut and ends in the
  // ellipsis.
  const QString cut = fitMetricsText(plain, fm, fm.horizontalAdvance(plain) / 2);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("…")));
  EXPECT_LT(cut.size(), plain.size());
}

TEST(ChatInputBar, GroupThousands) {
  // Grouping is for digits alone: a sign or a letter leaves the string as it was, and three digits
  // need no comma.
  const QList<QPair<QString, QString>> cases{
      {"123", "123"},       {"1234", "1,234"},     {"1234567", "1,234,567"},
      {"-1234", "-1234"},   {"12a45", "12a45"},    {"50001", "50,001"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(groupThousands(in), out) << in.toStdString();
}

namespace {

// Forty rows in a 200 px high area give a scroll bar with room to move, watched by a scroller and
// the jump buttons.
struct ScrolledList {
  ScrolledList() {
    area.resize(300, 200);
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    for (int i = 0; i < 40; ++i) v->addWidget(new QLabel(QStringLiteral("第 %1 行").arg(i)));
    area.setWidget(content);
    area.setWidgetResizable(true);
    host.resize(300, 200);
    area.setParent(&host);
    scroller = new FollowLatestScroller(&area, &host);
    // No delay before hiding, so the tests need not sit out the normal one.
    scroller->hideDelay = std::chrono::milliseconds(0);
    jumps = new ChatTranscriptView(&area, scroller, QStringLiteral("ai"), &host);
    host.show();
    // The layout has to run before a test reads the scroll bar's maximum.
    QCoreApplication::processEvents();
  }
  QScrollBar* bar() { return area.verticalScrollBar(); }
  // host must stay declared before area. Members go in reverse order, so area leaves its parent
  // first; the other way round, host would delete a child that is not on the heap.
  QWidget host;
  QScrollArea area;
  FollowLatestScroller* scroller;
  ChatTranscriptView* jumps;
};

}  // namespace

TEST(FollowLatestScroller, TheTwentyFourPixelRule) {
  // The distance is maximum minus value, and 24 itself still counts: 1000 - 976 = 24 follows, 1000
  // - 975 = 25 does not.
  EXPECT_TRUE(FollowLatestScroller::withinFollowDistance(1000, 980));
  EXPECT_TRUE(FollowLatestScroller::withinFollowDistance(1000, 976));
  EXPECT_FALSE(FollowLatestScroller::withinFollowDistance(1000, 975));

  ScrolledList l;
  ASSERT_GT(l.bar()->maximum(), 100);
  EXPECT_TRUE(l.scroller->following());
  // The writer scrolls up: following stops and the jump buttons show.
  l.bar()->triggerAction(QAbstractSlider::SliderPageStepSub);
  // triggerAction raises the slider's action signal, as scrolling by hand does; setValue alone
  // does not.
  EXPECT_FALSE(l.scroller->following());
  ASSERT_TRUE(test::waitUntil([&] { return l.jumps->isVisible(); }));
  // Back within 24 px of the end: following again.
  l.bar()->setValue(l.bar()->maximum() - 20);
  // setValue raised no such action, so the position alone is enough to resume following.
  EXPECT_TRUE(l.scroller->following());
  // A programmatic move towards the end never stops following.
  l.bar()->setValue(l.bar()->maximum());
  EXPECT_TRUE(l.scroller->following());
  ASSERT_TRUE(test::waitUntil([&] { return !l.jumps->isVisible(); }));
}

TEST(FollowLatestScroller, JumpButtonsByPosition) {
  ScrolledList l;
  l.scroller->stopFollowing();
  ASSERT_TRUE(test::waitUntil([&] { return l.jumps->isVisible(); }));
  struct Case {
    int offset;
    bool topEnabled;
  };
  // Up to 8 px from the top counts as being there. The last row goes back to 0 to see the button
  // turn off again after 9 turned it on.
  for (const Case c : {Case{8, false}, Case{9, true}, Case{0, false}}) {
    l.bar()->setValue(c.offset);
    l.jumps->refresh();
    EXPECT_EQ(l.jumps->topButton()->isEnabled(), c.topEnabled) << c.offset;
    EXPECT_TRUE(l.jumps->latestButton()->isEnabled());
  }
  l.bar()->setValue(l.bar()->maximum() - 8);
  l.jumps->refresh();
  // The end has the same 8 px margin as the top.
  EXPECT_FALSE(l.jumps->latestButton()->isEnabled());
  // The names begin with the prefix given to the constructor, here "ai".
  EXPECT_EQ(l.jumps->topButton()->objectName(), QStringLiteral("ai-scroll-to-top"));
  EXPECT_EQ(l.jumps->latestButton()->objectName(), QStringLiteral("ai-scroll-to-bottom"));
}

TEST(FollowLatestScroller, AShortTranscriptHasBothButtonsDisabled) {
  QWidget host;
  QScrollArea area(&host);
  area.resize(300, 400);
  // One line is far shorter than 400 px, so there is nothing to scroll and the view is at its top
  // and its end at once.
  area.setWidget(new QLabel(QStringLiteral("只有一行")));
  FollowLatestScroller scroller(&area);
  ChatTranscriptView jumps(&area, &scroller, QStringLiteral("world"), &host);
  host.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(jumps.topButton()->isEnabled());
  EXPECT_FALSE(jumps.latestButton()->isEnabled());
}
