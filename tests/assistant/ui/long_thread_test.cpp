// A long thread keeps bubbles only near what the writer sees: scrolling
// through it builds the bubbles that come into view and drops those that
// went far out of it, while what is on screen stays where it is.
#include "panel_rig.h"

#include <QScrollBar>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

TEST(LongThread, BubblesFarOutOfViewAreNotKept) {
  PanelRig rig;
  for (int i = 0; i < 300; ++i) {
    ThreadMessage m = i % 2 == 0 ? ThreadMessage::user(QStringLiteral("第%1条指令：把这一段改得紧一些。").arg(i)) : ThreadMessage{};
    if (i % 2 == 1) m.content = QStringLiteral("## 第%1章\n\n雨夜里，他推开那扇门，**灯还亮着**。\n\n- 伏笔：玉佩").arg(i);
    if (i % 2 == 1) m.contextTokens = 12000;
    rig.thread().messages << m;
  }
  rig.panel->session().notifyChanged();
  rig.settle();
  const auto settled = [&] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  settled();
  ASSERT_TRUE(rig.find<QWidget>("ai-message-299"));
  rig.panel->scroller()->stopFollowing();
  QScrollBar* bar = rig.panel->messageArea()->verticalScrollBar();
  QWidget* viewport = rig.panel->messageArea()->viewport();
  // Up to the top a screen at a time, as a writer scrolls.
  int most = 0;
  while (bar->value() > 0) {
    bar->setValue(std::max(0, bar->value() - viewport->height()));
    settled();
    most = std::max(most, rig.panel->builtCount());
  }
  ASSERT_TRUE(rig.find<QWidget>("ai-message-0"));
  EXPECT_TRUE(rig.find<QWidget>("ai-message-0")->isVisible());
  // The newest bubbles, far below now, are gone; never more than a few
  // screens of bubbles were kept.
  EXPECT_FALSE(rig.find<QWidget>("ai-message-299"));
  EXPECT_LT(rig.panel->builtCount(), 150);
  EXPECT_LT(most, 150);
  // Down again: the bubble in sight stays put while others come and go,
  // and the newest one is built again at the end.
  QWidget* seen = nullptr;
  for (int i = 0; i < 300 && !seen; ++i)
    if (QWidget* w = rig.find<QWidget>(QStringLiteral("ai-message-%1").arg(i)); w && w->isVisible()) {
      const QPoint at = w->mapTo(viewport, QPoint(0, 0));
      if (at.y() >= 0 && at.y() < viewport->height()) seen = w;
    }
  ASSERT_TRUE(seen);
  const QPoint before = seen->mapTo(viewport, QPoint(0, 0));
  bar->setValue(bar->value() + viewport->height() / 3);
  settled();
  EXPECT_EQ(seen->mapTo(viewport, QPoint(0, 0)).y(), before.y() - viewport->height() / 3);
  while (bar->value() < bar->maximum()) {
    bar->setValue(std::min(bar->maximum(), bar->value() + viewport->height()));
    settled();
  }
  ASSERT_TRUE(rig.find<QWidget>("ai-message-299"));
  EXPECT_FALSE(rig.find<QWidget>("ai-message-0"));
  EXPECT_LT(rig.panel->builtCount(), 150);
}
