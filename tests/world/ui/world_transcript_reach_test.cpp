// A long line whose entries are built only where the view is still shows
// the writer every message: scrolled from the end to the top a screen at a
// time, each entry comes into sight once, in order, none laid over another.
#include "shell/ui/chat/follow_latest_scroller.h"
#include "world/ui/world_transcript_column.h"
#include "world_ui_rig.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>
#include <limits>

using namespace pnd;
using namespace pnd::test;

namespace {

void settleView(int rounds = 8) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTest::qWait(20);
  }
}

}  // namespace

TEST(WorldTranscriptReach, EveryEntryComesIntoSightWhenScrolledTo) {
  constexpr int kMessages = 400;
  WorldUiRig rig(longWorldChat(kMessages));
  rig.show(WorldPanelPresentation::panel, 560, 760);
  settleView();
  WorldTranscriptColumn* column = rig.view->transcriptColumn();
  ASSERT_NE(column, nullptr);
  ASSERT_EQ(column->count(), kMessages);
  auto* area = rig.key<QScrollArea>(QStringLiteral("world-narrative"));
  QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  // Opened at the end, most of the line is not built.
  EXPECT_LT(column->builtCount(), kMessages / 2);
  rig.view->scroller()->stopFollowing();

  QSet<int> seen;
  const int view = area->viewport()->height();
  auto look = [&] {
    int lastBottom = std::numeric_limits<int>::min();
    for (int i = 0; i < column->count(); ++i) {
      QWidget* e = column->entry(i);
      if (!e || !e->isVisible()) continue;
      const QRect r(e->mapTo(area->viewport(), QPoint(0, 0)), e->size());
      // Built entries follow one another down the line.
      EXPECT_GE(r.top(), lastBottom) << "entry " << i << " over the one before it";
      lastBottom = r.bottom();
      if (!r.intersects(area->viewport()->rect())) continue;
      seen.insert(i);
      // The entry in sight is the bubble of its own message.
      const QString name = QStringLiteral("world-message-%1").arg(i);
      EXPECT_TRUE(e->objectName() == name || e->findChild<QWidget*>(name)) << "entry " << i << " shows another message";
    }
  };
  // The view is at rest when the entries shown in it leave no room between
  // them or at its edges wider than an entry's own margin (those coming
  // into sight have been built, shown and laid out) and nothing has moved
  // since the last look at it (an entry built above the one held in place
  // first lays out its own block, then the line and the scroll range).
  QList<QPair<int, int>> lastPlaces;
  int lastValue = -1;
  auto filled = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect port = area->viewport()->rect();
    QList<QPair<int, int>> spans;
    QList<QPair<int, int>> places;
    for (int i = 0; i < column->count(); ++i) {
      QWidget* e = column->entry(i);
      if (!e || !e->isVisible()) continue;
      const QRect whole(e->mapTo(area->viewport(), QPoint(0, 0)), e->size());
      const QRect r = whole.intersected(port);
      if (r.isEmpty()) continue;
      spans.append({r.top(), r.bottom()});
      places.append({i, whole.top()});
    }
    const bool still = places == lastPlaces && bar->value() == lastValue;
    lastPlaces = places;
    lastValue = bar->value();
    if (!still) return false;
    std::sort(spans.begin(), spans.end());
    constexpr int kRoom = 16;
    int reached = port.top() - 1;
    for (const auto& [top, bottom] : spans) {
      if (top - reached > kRoom) return false;
      reached = std::max(reached, bottom);
    }
    return port.bottom() - reached <= kRoom;
  };
  look();
  for (int guard = 0; guard < 2000 && bar->value() > 0; ++guard) {
    // A little less than a screen, so no entry slips between two looks.
    bar->setValue(std::max(0, bar->value() - view * 3 / 4));
    // An entry left unbuilt stays missing: the wait only ends sooner.
    waitUntil(filled, 2000);
    look();
  }
  EXPECT_EQ(bar->value(), 0);
  QList<int> missing;
  for (int i = 0; i < kMessages; ++i)
    if (!seen.contains(i)) missing << i;
  EXPECT_TRUE(missing.isEmpty()) << missing.size() << " never in sight, first " << (missing.isEmpty() ? -1 : missing.first());
  // And only a few screens of them are built at the top.
  EXPECT_LT(column->builtCount(), kMessages / 2);
}
