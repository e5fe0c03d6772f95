// The real program on a real X display with a window manager: the window has
// no frame of the system's, so the zones along its border are ours.
#include "temp_home.h"
#include "x_tools.h"

#include <gtest/gtest.h>

using namespace pnd::test;

namespace {

// Presses at `from`, moves in steps to `to`, releases.
void dragPointer(QPoint from, QPoint to) {
  xdo({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())});
  xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
  for (int i = 1; i <= 4; ++i) {
    const QPoint p = from + (to - from) * i / 4;
    xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
  }
  xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
}

}  // namespace

TEST(ResizeZones, BorderResizesAndTheMinimumHolds) {
  pnd::test::TempHome home;
  QProcess program;
  program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  program.start(QStringLiteral(PND_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted());
  const QString id = programWindow();
  ASSERT_FALSE(id.isEmpty());
  QThread::msleep(300);
  ASSERT_EQ(geometryOf(id), QSize(1440, 900));

  // A drag on the empty caption of the title bar moves the window (the
  // window manager's own move loop).
  const QPoint before0 = positionOf(id);
  dragPointer({700, 40}, {900, 140});
  EXPECT_TRUE(waitUntil([&] { return positionOf(id).x() > before0.x() + 50; }, 3000))
      << positionOf(id).x() << "," << positionOf(id).y();
  // Back to where it was, so the zones below are where the test expects.
  run({QStringLiteral("xdotool"), QStringLiteral("windowmove"), id, QStringLiteral("10"), QStringLiteral("10")});
  ASSERT_TRUE(waitUntil([&] { return positionOf(id) == QPoint(10, 10); }, 3000));

  // The window spans x 10..1449: 3 px inside its right edge is the edge zone.
  dragPointer({1447, 500}, {1247, 500});
  EXPECT_TRUE(waitUntil([&] { return geometryOf(id).width() < 1300; }, 3000)) << geometryOf(id).width();

  // A press inside the content resizes nothing.
  const QSize before = geometryOf(id);
  dragPointer({600, 500}, {700, 560});
  EXPECT_EQ(geometryOf(id), before);

  // The bottom-right corner dragged far up and left stops at 1000 x 640.
  const QSize s = geometryOf(id);
  dragPointer({10 + s.width() - 3, 10 + s.height() - 3}, {300, 200});
  EXPECT_TRUE(waitUntil([&] { return geometryOf(id) == QSize(1000, 640); }, 3000))
      << geometryOf(id).width() << "x" << geometryOf(id).height();

  program.kill();
  program.waitForFinished(3000);
}
