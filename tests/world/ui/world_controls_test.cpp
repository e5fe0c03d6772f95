// The small controls: the action row's wheel, the chip's states, the
// thinking block that keeps its newest text in view, the status card.
#include "shell/ui/workspace/window_frame.h"
#include "world/ui/world_action_row.h"
#include "world/ui/world_bubbles.h"
#include "world_ui_rig.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Sends one wheel step straight to the scroll area's viewport and tells whether anyone took it.
// The cast is unchecked, so the target must be a QAbstractScrollArea.
bool wheel(QWidget* target, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWheelEvent e(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), angle, Qt::NoButton, mods,
                Qt::NoScrollPhase, false);
  // A Qt event starts out accepted. Clearing the flag first means that a true result comes from
  // the delivery, not from the constructor.
  e.ignore();
  QCoreApplication::sendEvent(static_cast<QAbstractScrollArea*>(target)->viewport(), &e);
  return e.isAccepted();
}

}  // namespace

TEST(WorldActionRow, WheelScrollsSidewaysUntilAnEndThenLeavesIt) {
  QWidget top;
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  // Twelve chips are laid out to be wider than the 300 pixel bar; without overflow there is no
  // range and the scroll checks below would mean nothing.
  for (int i = 0; i < 12; ++i) h->addWidget(new WorldActionChip(Glyph::note, QStringLiteral("存档动作%1").arg(i), QStringLiteral("c%1").arg(i)));
  auto* bar = new WorldActionBarScroll(row, 0xFFFFFFFF, &top);
  bar->setGeometry(0, 0, 300, 44);
  top.resize(300, 44);
  top.show();
  // Lets the pending show and layout events run, so that the scroll range exists before it is
  // read.
  QCoreApplication::processEvents();
  ASSERT_TRUE(bar->overflowing());
  QScrollBar* x = bar->horizontalScrollBar();
  EXPECT_EQ(x->value(), 0);
  // Wheel down moves right; at the start, wheel up passes the event on.
  EXPECT_FALSE(wheel(bar, QPoint(0, 120)));
  // The vertical delta is applied to the horizontal bar with its sign turned: from 0, a delta of
  // -120 gives the value 120.
  EXPECT_TRUE(wheel(bar, QPoint(0, -120)));
  EXPECT_EQ(x->value(), 120);
  x->setValue(x->maximum());
  EXPECT_FALSE(wheel(bar, QPoint(0, -120)));
  EXPECT_EQ(x->value(), x->maximum());
  // A sideways delta is no vertical step.
  EXPECT_FALSE(wheel(bar, QPoint(30, 0)));
}

// Active needs both flags: the chip is still selected when it is disabled, yet it no longer counts
// as active.
TEST(WorldActionRow, ChipStates) {
  WorldActionChip chip(Glyph::note, QStringLiteral("存档"), QStringLiteral("world-action-save"));
  EXPECT_FALSE(chip.active());
  chip.setSelected(true);
  EXPECT_TRUE(chip.active());
  chip.setEnabled(false);
  EXPECT_FALSE(chip.active());
}

TEST(WorldBubbleParts, ThinkingKeepsItsEndInViewEvery64Units) {
  QWidget top;
  auto* lay = new QVBoxLayout(&top);
  auto* block = new WorldThinkingBlock(QStringLiteral("t"), &top);
  lay->addWidget(block);
  lay->addStretch(1);
  top.resize(300, 400);
  top.show();
  QCoreApplication::processEvents();
  block->setThinking(QStringLiteral("   "), true);
  EXPECT_FALSE(block->isVisible());
  // Each of these characters is one UTF-16 unit, so the lengths in this test are 400, then 463,
  // then 464.
  QString text = QString(400, u'想');
  block->setThinking(text, true);
  EXPECT_TRUE(block->expanded());
  QScrollBar* bar = block->box()->verticalScrollBar();
  // The range must be above zero too; before the layout, 0 == 0 would already look like the end.
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  // Moves away from the end, so that a later jump back can be seen.
  bar->setValue(0);
  block->setThinking(text + QString(63, u'想'), true);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);  // grown by less than 64: left where it is
  // Growth is measured from the text last scrolled for (400), not from the last one set (463): 464
  // - 400 reaches 64, while 464 - 463 would be just 1.
  block->setThinking(text + QString(64, u'想'), true);
  ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));
  block->setThinking(text, false);
  EXPECT_FALSE(block->expanded());
}

TEST(WorldBubbleParts, StatusCardTitlesAndResetOnAnotherModule) {
  WorldStatusCard card(false, QStringLiteral("b"));
  card.setModule({QStringLiteral("  "), QStringLiteral("x")});
  auto* header = card.findChild<QToolButton*>(QStringLiteral("world-status-bar-header"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), QStringLiteral("📋 状态栏"));
  header->click();
  EXPECT_TRUE(card.expanded());
  // Setting an equal module again keeps the card open; only the different title and body below
  // fold it.
  card.setModule({QStringLiteral("  "), QStringLiteral("x")});
  EXPECT_TRUE(card.expanded());
  card.setModule({QStringLiteral("地点"), QStringLiteral("y")});
  EXPECT_FALSE(card.expanded());
}

TEST(WorldBubbleParts, ActionRowsByRole) {
  struct Row {
    bool player, plain;
    bool regen;
    bool wantBadge, wantRegen, wantCopy;
  };
  // The second row passes a regenerate callback to a player's bubble and still expects no button,
  // so the role decides as well as the callback.
  for (const Row& r : {Row{false, false, true, true, true, true}, Row{true, false, true, false, false, true},
                       Row{false, true, true, false, false, false}}) {
    WorldBubbleInputs in;
    in.content = QStringLiteral("内容");
    in.isPlayer = r.player;
    in.plain = r.plain;
    in.showActions = !r.plain;
    in.onCopy = [] {};
    in.onDelete = [] {};
    if (r.regen) in.onRegenerate = [] {};
    WorldMessageBubble b(in);
    EXPECT_EQ(b.findChild<QWidget*>(QStringLiteral("world-ai-badge")) != nullptr, r.wantBadge);
    EXPECT_EQ(b.findChild<QWidget*>(QStringLiteral("world-action-重新生成")) != nullptr, r.wantRegen);
    EXPECT_EQ(b.findChild<QWidget*>(QStringLiteral("world-action-复制")) != nullptr, r.wantCopy);
  }
  WorldBubbleInputs empty;
  WorldMessageBubble none(empty);
  EXPECT_EQ(none.findChild<QWidget*>(QStringLiteral("world-ai-badge")), nullptr);
}
