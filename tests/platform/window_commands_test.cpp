#include "platform/window_commands.h"

#include "qt_wait.h"

#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

using pnd::platform::WindowCommands;
using pnd::test::waitUntil;

// Runs on a real X display with a window manager (with-xvfb), so the state
// changes are the window manager's, not just Qt's bookkeeping.
TEST(WindowCommands, MinimiseMaximiseRestoreOnTheWindowFoundByTitle) {
  const QString title = QStringLiteral("Pendraleth commands test");
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setWindowTitle(title);
  window.resize(800, 600);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));

  const WindowCommands commands(title);
  EXPECT_FALSE(commands.isMaximized());

  commands.toggleMaximize();
  EXPECT_TRUE(waitUntil([&] { return window.isMaximized(); }));
  EXPECT_TRUE(commands.isMaximized());

  commands.toggleMaximize();
  EXPECT_TRUE(waitUntil([&] { return !window.isMaximized(); }));
  EXPECT_FALSE(commands.isMaximized());

  commands.minimize();
  EXPECT_TRUE(waitUntil([&] { return window.isMinimized(); }));
  // A minimised window is maximised by the toggle.
  commands.toggleMaximize();
  EXPECT_TRUE(waitUntil([&] { return window.isMaximized() && !window.isMinimized(); }));
}

TEST(WindowCommands, WithoutAWindowOfThatExactTitleEveryCommandDoesNothing) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Pendraleth - AI Writing Assistant"));
  window.resize(640, 480);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

  // A witness window that is maximised after the commands: the window
  // manager answers requests in order, so once the witness is maximised any
  // effect of the commands before it would have arrived too.
  QWidget witness;
  witness.setWindowTitle(QStringLiteral("Pendraleth witness"));
  witness.resize(320, 240);
  witness.show();
  ASSERT_TRUE(waitUntil([&] { return witness.windowHandle() && witness.windowHandle()->isExposed(); }));

  const WindowCommands other(QStringLiteral("Pendraleth - AI Writing Assistent"));  // one letter off
  other.minimize();
  other.toggleMaximize();
  other.startDrag();
  other.close();
  EXPECT_FALSE(other.isMaximized());
  WindowCommands(witness.windowTitle()).toggleMaximize();
  ASSERT_TRUE(waitUntil([&] { return witness.isMaximized(); }));
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  EXPECT_FALSE(window.isMaximized());
}

TEST(WindowCommands, FindsTheWindowOnceItExistsAndForgetsItWhenGone) {
  const QString title = QStringLiteral("Pendraleth later window");
  const WindowCommands commands(title);
  EXPECT_EQ(pnd::platform::findWindowByTitle(title), nullptr);
  {
    QWidget window;
    window.setWindowTitle(title);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.windowHandle() != nullptr; }));
    EXPECT_EQ(pnd::platform::findWindowByTitle(title), window.windowHandle());
  }
  EXPECT_EQ(pnd::platform::findWindowByTitle(title), nullptr);
  commands.minimize();  // must not touch the destroyed window
}
