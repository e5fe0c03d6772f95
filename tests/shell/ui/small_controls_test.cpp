/*
 * Exercises the small shared controls: edge fades, the pulsing dot, notice labels, emphasis
 * markup, the wheel guard and clearLayout. Pure rules are checked with tables, while the widgets
 * are shown and driven by scroll bar values, signals or events sent straight to them. Several
 * checks depend on Qt having done its layout, activation or deferred deletion, so the tests run
 * those steps themselves before looking.
 */
#include "shell/ui/controls.h"
#include "shell/ui/edge_fade_scroller.h"
#include "service_info/ui/notice_controls.h"
#include "shell/ui/wheel_guard.h"

#include "qt_wait.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace pnd;

TEST(EdgeFades, VisibilityRule) {
  struct Row {
    // The scroll range and the position in it. Remainders of a pixel or less count as nothing: a
    // range of 1 shows no fade, and 299.5 of 300 already counts as the end.
    double max, offset;
    bool start, end;
  };
  const Row rows[] = {{1, 0, false, false},   {300, 0, false, true}, {300, 300, true, false},
                      {300, 150, true, true}, {300, 299.5, true, false}, {0, 0, false, false}};
  for (const Row& r : rows) {
    const EdgeFades f = edgeFadeVisibility(r.max, r.offset);
    EXPECT_EQ(f.showStart, r.start) << r.max << "/" << r.offset;
    EXPECT_EQ(f.showEnd, r.end) << r.max << "/" << r.offset;
  }
}

TEST(EdgeFades, ScrollerShowsEdgesWhileMoreLiesBeyond) {
  auto* row = new QWidget;
  // The content is 900 wide in a 300 wide scroller, so there is something to scroll to.
  row->setFixedSize(900, 30);
  EdgeFadeScroller scroller(row, true, 0xFFFFFFFF);
  scroller.resize(300, 50);
  scroller.show();
  // Lets the layout settle, because the scroll bar has no range to report until then.
  QCoreApplication::processEvents();
  EXPECT_EQ(scroller.fades(), (EdgeFades{false, true}));
  scroller.horizontalScrollBar()->setValue(scroller.horizontalScrollBar()->maximum() / 2);
  EXPECT_EQ(scroller.fades(), (EdgeFades{true, true}));
  scroller.horizontalScrollBar()->setValue(scroller.horizontalScrollBar()->maximum());
  EXPECT_EQ(scroller.fades(), (EdgeFades{true, false}));

  auto* other = new QWidget;
  other->setFixedSize(900, 30);
  // The second argument turns the fades off, although the content overflows just as before.
  EdgeFadeScroller disabled(other, false, 0xFFFFFFFF);
  disabled.resize(300, 50);
  disabled.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(disabled.fades(), (EdgeFades{false, false}));
}

namespace {
// Stands in for a real source of arrivals. It uses the changed() signal of its base and declares
// no signal of its own.
class FakeTracker : public PulseSource {
 public:
  bool value = false;
  bool newArrivals() const override { return value; }
  void set(bool v) {
    // Stored before the signal goes out, so a listener that asks newArrivals() while handling it
    // gets the new value.
    value = v;
    Q_EMIT changed();
  }
};
}  // namespace

TEST(PulseIndicator, PulsesForNewArrivalsUnlessReduced) {
  FakeTracker tracker;
  PulseIndicator dot;
  dot.setSource(&tracker);
  EXPECT_FALSE(dot.animating());
  EXPECT_EQ(dot.dotOpacity(), 1.0);
  EXPECT_EQ(dot.ringProgress(), 0.0);
  tracker.set(true);
  EXPECT_TRUE(dot.animating());
  dot.setReduceAnimations(true);
  EXPECT_FALSE(dot.animating());
  // When the animation is reduced the dot stays visible at full opacity.
  EXPECT_EQ(dot.dotOpacity(), 1.0);
  // The tracker still reports new arrivals, so the pulse resumes without another signal from it.
  dot.setReduceAnimations(false);
  EXPECT_TRUE(dot.animating());
  FakeTracker quiet;
  dot.setSource(&quiet);  // a new source: the old one is no longer heard
  EXPECT_FALSE(dot.animating());
  tracker.set(true);
  EXPECT_FALSE(dot.animating());
}

TEST(NoticeControls, Words) {
  EXPECT_EQ(noticeLevelWord(NoticeLevel::critical), QStringLiteral("重要"));
  EXPECT_EQ(noticeLevelWord(NoticeLevel::warning), QStringLiteral("通知"));
  EXPECT_EQ(noticeLevelWord(NoticeLevel::info), QStringLiteral("速览"));
  NoticeDialogCloseButton close([] {});
  EXPECT_EQ(close.toolTip(), QStringLiteral("关闭"));
  EXPECT_EQ(close.size(), QSize(36, 36));
  NoticeTargetedBadge badge;
  EXPECT_EQ(badge.text(), QStringLiteral("发给你"));
}

// Text around and inside the markers is escaped, so the bold tags are the sole markup in the
// result. An unpaired marker and an empty pair stay as typed.
TEST(EmphasisMarkup, BoldRunsAndEverythingElseEscaped) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"两套色板**按样式分组**显示", "两套色板<b>按样式分组</b>显示"},
      {"**头**与**尾**", "<b>头</b>与<b>尾</b>"},
      {"没有标记", "没有标记"},
      {"只有一个**没配对", "只有一个**没配对"},
      {"空的****不算", "空的****不算"},
      {"<img src=x>**<a href=y>**&", "&lt;img src=x&gt;<b>&lt;a href=y&gt;</b>&amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(emphasisMarkup(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
  QLabel* label = emphasisLabel(QStringLiteral("两套色板**按样式分组**显示"));
  EXPECT_EQ(label->textFormat(), Qt::RichText);
  EXPECT_FALSE(label->openExternalLinks());
  // The label was made without a parent, so the test owns it.
  delete label;
}

// A wheel over a dropdown, spin box or slider that does not have the focus
// scrolls the form around it and leaves the value as it was; once the
// control has the focus, the wheel steps it.
TEST(WheelGuard, UnfocusedValueControlsPassTheWheelToTheirForm) {
  // Installed on the application object, and nothing in this test takes it off again.
  installWheelGuard(qApp);
  QScrollArea area;
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  auto* combo = new QComboBox;
  combo->addItems({QStringLiteral("第一人称"), QStringLiteral("第三人称"), QStringLiteral("群像多线")});
  auto* spin = new QSpinBox;
  spin->setValue(5);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(0, 100);
  slider->setValue(50);
  column->addSpacing(200);
  for (QWidget* w : std::initializer_list<QWidget*>{combo, spin, slider}) column->addWidget(w);
  // Makes the form much taller than the 300 px area; otherwise the scroll bar would have no range
  // and the wheel could not move it.
  column->addSpacing(2000);
  area.setWidget(form);
  area.setWidgetResizable(true);
  area.resize(400, 300);
  area.show();
  // Somewhere to put the focus, so that a control can be tried without it.
  auto* focusSink = new QLineEdit(form);
  column->addWidget(focusSink);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  area.activateWindow();
  // Keyboard focus is given to widgets of the active window, so the setFocus calls below rely on
  // this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&area));

  const auto wheelOn = [](QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // An angle delta of −120 is one ordinary wheel notch downwards, aimed at the middle of the
    // widget.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    // Sent through the application, so event filters and the hand-over to parent widgets run as
    // they would for a real wheel.
    QApplication::sendEvent(w, &e);
  };
  struct Control {
    QWidget* widget;
    // Reads the control's value as a number, so one loop can serve three widget types.
    std::function<int()> value;
  } controls[] = {{combo, [&] { return combo->currentIndex(); }},
                  {spin, [&] { return spin->value(); }},
                  {slider, [&] { return slider->value(); }}};
  for (const Control& c : controls) {
    SCOPED_TRACE(c.widget->metaObject()->className());
    focusSink->setFocus();
    // Back to the top for each control; otherwise the scrolling done for the previous one would
    // satisfy the check below.
    area.verticalScrollBar()->setValue(0);
    const int before = c.value();
    wheelOn(c.widget);
    EXPECT_EQ(c.value(), before);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
    c.widget->setFocus();
    QApplication::processEvents();
    wheelOn(c.widget);
    // The starting values 0, 5 and 50 all leave room for a step in this direction, so an unchanged
    // value cannot be explained by a limit.
    EXPECT_NE(c.value(), before);
  }
}

// A cleared row of lines leaves the tree at once: nothing of it is painted
// over, or found in place of, what is built next (the dissection's notices
// once showed the last book's line for a paint after a new upload).
TEST(ClearLayout, ItsWidgetsLeaveAtOnceAndGoLater) {
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  // A layout inside the layout shows that clearing goes down into nested ones.
  auto* inner = new QHBoxLayout;
  column->addLayout(inner);
  // The guarded pointer turns null once the label is deleted, which tells "removed" apart from
  // "destroyed" further down.
  QPointer<QLabel> old = plainLabel(QStringLiteral("· 旧的一行"), &host);
  old->setObjectName(QStringLiteral("line-0"));
  column->addWidget(old);
  QPointer<QLabel> nested = plainLabel(QStringLiteral("里面的"), &host);
  inner->addWidget(nested);
  host.show();
  clearLayout(column);
  EXPECT_EQ(column->count(), 0);
  EXPECT_FALSE(old->isVisible());
  EXPECT_EQ(host.findChild<QLabel*>(QStringLiteral("line-0")), nullptr);
  EXPECT_EQ(nested->parent(), nullptr);
  QLabel* fresh = plainLabel(QStringLiteral("· 新的一行"), &host);
  // Takes the removed line's name on purpose: a lookup must find this label and not the old one.
  fresh->setObjectName(QStringLiteral("line-0"));
  column->addWidget(fresh);
  EXPECT_EQ(host.findChild<QLabel*>(QStringLiteral("line-0")), fresh);
  // Deferred deletions are asked for by type because no event loop is running here to carry them
  // out. Up to this line the old labels still exist, detached and hidden.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  EXPECT_TRUE(nested.isNull());
}
