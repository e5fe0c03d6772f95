/*
 * Builds a workspace window over a test store, loads a two-chapter novel into it, opens the listed
 * documents, and then checks the layout and real mouse and key input on an X display. Order
 * matters: the window has to be exposed before the novel loads, and the width loop ends at 1440,
 * so the gestures run on the wide layout. Input comes from a separate process, so its effects are
 * polled with waitUntil instead of read at once.
 */
#include "store_world.h"
#include "workspace_world.h"

#include "projects/workspace/project_tabs.h"
#include "shell/ui/workspace/window_frame.h"
#include "shell/ui/workspace/workspace_screen.h"

#include <QApplication>
#include <QPixmap>
#include <QProcess>
#include <QWindow>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {
const QString kTitle = QStringLiteral("Pendraleth - AI Writing Assistant");

// QProcess::execute gives a negative code when the program can't be started, so a missing xdotool
// yields false here.
bool haveXdotool() { return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0; }
// Blocks until xdotool exits and drops its exit code; a failed call shows up later as a wait that
// times out.
void xdotool(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }
}  // namespace

// The workspace with a novel open, drawn on a real display at two widths;
// the pictures stay in the build folder. Then the caption's double click and
// the Ctrl+Shift+A chord, through the X server.
TEST(WorkspaceOnScreen, ScreenshotsAndCaptionGestures) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
  StoreWorld w;
  const QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                     {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  ProjectTabs tabs;
  WorkspaceServices s = storeWorkspaceServices(w, tabs);
  auto* screen = makeWorkspaceRoot(s, {});
  screen->setWindowFlag(Qt::FramelessWindowHint);
  screen->setWindowTitle(kTitle);
  screen->resize(1440, 900);
  screen->show();
  // windowHandle() is null until the native window exists, hence the null test before isExposed().
  ASSERT_TRUE(waitUntil([&] { return screen->windowHandle() && screen->windowHandle()->isExposed(); }));
  runTask(screen->loadNovel(folder));
  ASSERT_TRUE(screen->novelOpen());
  auto listed = runTask(w.s().documents.refreshIndex(folder, screen->currentProject()->id));
  for (const auto& d : listed.value()) runTask(screen->openDocument(d));

  const QString out = qEnvironmentVariable("PND_BUILD_DIR", QDir::tempPath());
  for (int width : {1024, 1440}) {
    screen->resize(width, 800);
    waitUntil([&] { return screen->width() == width; }, 2000);
    // The predicate stays false, so this runs to its limit and acts as a fixed pause before the
    // grab.
    waitUntil([] { return false; }, 300);
    const QPixmap shot = screen->grab();
    EXPECT_TRUE(shot.save(out + QStringLiteral("/workspace-%1.png").arg(width)));
    const WorkspaceLayout l = screen->layoutNow();
    EXPECT_TRUE(l.railShown);
    EXPECT_TRUE(l.sidebarShown);
    // At 1024 the panel must not be inline; at 1440 it must be.
    EXPECT_EQ(l.aiPanelInline, width == 1440);
  }

  if (!haveXdotool()) GTEST_SKIP() << "xdotool missing";
  const QString win = QString::number(screen->winId());
  // Double click on the caption's empty area maximises.
  const QPoint caption = screen->windowFrame()->mapTo(screen, QPoint(screen->windowFrame()->width() / 2, 10));
  // With --window the coordinates count from the window's own corner, which is why the caption
  // point was mapped to the screen widget.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), win, QString::number(caption.x()),
           QString::number(caption.y()), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
           QStringLiteral("1")});
  EXPECT_TRUE(waitUntil([&] { return screen->windowFrame()->maximized(); }, 3000));
  // Ctrl+Shift+A hides the assistant panel.
  screen->activateWindow();
  waitUntil([&] { return screen->isActiveWindow(); }, 2000);
  // Read before the key press, so the check below accepts a change in either direction.
  const bool before = screen->aiPanelVisible();
  xdotool({QStringLiteral("key"), QStringLiteral("--window"), win, QStringLiteral("ctrl+shift+a")});
  EXPECT_TRUE(waitUntil([&] { return screen->aiPanelVisible() != before; }, 3000));
  delete screen;
}
