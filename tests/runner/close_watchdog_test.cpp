#include "runner/main_window.h"
#include "runner/close_watchdog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <gtest/gtest.h>

using namespace pnd::runner;

namespace {

// The body of the child process: a window whose application never answers
// the close request, closed twice. Only the watchdog can end it.
[[noreturn]] void closeAndHang() {
  setCloseWatchdogDelay(std::chrono::milliseconds(400));
  MainWindow window;
  window.create(QStringLiteral("watchdog"), kWindowOrigin, kWindowSize);
  window.setExitRequestHandler([](std::function<void()>) { /* never answers */ });
  window.mountRootView(new QLabel);
  window.show();
  window.close();
  window.close();
  if (closeWatchdogStartCount() != 1) std::_Exit(3);
  // Far longer than the watchdog's delay, so a starved machine cannot make
  // the watchdog look silent.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 120'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  std::_Exit(2);  // the watchdog did not fire
}

}  // namespace

TEST(CloseWatchdog, EndsAProcessThatIgnoresTheCloseRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QElapsedTimer clock;
  clock.start();
  EXPECT_EXIT(closeAndHang(), ::testing::ExitedWithCode(0), "");
  // Not before its delay; how long after is the scheduler's business.
  EXPECT_GE(clock.elapsed(), 400);
}

namespace {

// The body of a child whose application refuses the close (a chapter's text
// landed nowhere): the window stays, the watchdog ends nothing, and the next
// close request, answered, ends the program through its own exit.
[[noreturn]] void closeRefusedThenAnswered() {
  setCloseWatchdogDelay(std::chrono::milliseconds(300));
  MainWindow window;
  window.create(QStringLiteral("watchdog-refused"), kWindowOrigin, kWindowSize);
  int asked = 0;
  window.setExitRequestHandler([&](std::function<void()> exitNow) {
    if (++asked == 1) {
      window.exitRefused();
      return;
    }
    exitNow();
  });
  window.mountRootView(new QLabel);
  window.show();
  window.close();
  if (asked != 1) std::_Exit(4);
  // Far longer than the watchdog's delay: a watchdog still standing would
  // have ended the process with code 0 by now.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 3'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!window.isVisible()) std::_Exit(5);
  window.close();
  if (asked != 2) std::_Exit(6);
  clock.restart();
  while (window.isVisible() && clock.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  std::_Exit(window.isVisible() ? 7 : 9);
}

}  // namespace

TEST(CloseWatchdog, ARefusedCloseKeepsTheWindowAndEndsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(closeRefusedThenAnswered(), ::testing::ExitedWithCode(9), "");
}
