// The real program on a real X display with a window manager: the window has
// no frame of the system's, so the zones along its border are ours.
#include "temp_home.h"
#include "x_tools.h"

#include <gtest/gtest.h>

using namespace pnd::test;

TEST(ResizeZones, BorderResizesAndTheMinimumHolds) {
  pnd::test::TempHome home;
  confirmAdult(home);
  QProcess program;
  program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  program.start(QStringLiteral(PND_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted());
  const QString id = programWindow();
  ASSERT_FALSE(id.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return geometryOf(id) == QSize(1440, 900); })) << geometryOf(id).width();

  // A drag on the empty caption of the title bar moves the window (the
  // window manager's own move loop).
  const QPoint before0 = positionOf(id);
  EXPECT_TRUE(dragPointer({700, 40}, {900, 140}, [&] { return positionOf(id).x() > before0.x() + 50; }))
      << positionOf(id).x() << "," << positionOf(id).y();
  // Back to where it was, so the zones below are where the test expects.
  run({QStringLiteral("xdotool"), QStringLiteral("windowmove"), id, QStringLiteral("10"), QStringLiteral("10")});
  ASSERT_TRUE(waitUntil([&] { return positionOf(id) == QPoint(10, 10); }));

  // The window spans x 10..1449: 3 px inside its right edge is the edge zone.
  EXPECT_TRUE(dragPointer({1447, 500}, {1247, 500}, [&] { return geometryOf(id).width() < 1300; }))
      << geometryOf(id).width();

  // A press inside the content resizes nothing (the drag ends with round
  // trips through the program and the window manager, so a resize the press
  // had started would show).
  const QSize before = geometryOf(id);
  ASSERT_TRUE(dragPointer({600, 500}, {700, 560}));
  EXPECT_EQ(geometryOf(id), before);

  // The bottom-right corner dragged far up and left stops at 1000 x 640.
  const QSize s = geometryOf(id);
  EXPECT_TRUE(dragPointer({10 + s.width() - 3, 10 + s.height() - 3}, {300, 200},
                          [&] { return geometryOf(id) == QSize(1000, 640); }))
      << geometryOf(id).width() << "x" << geometryOf(id).height();

  program.kill();
  program.waitForFinished(kPatienceMs);
}
