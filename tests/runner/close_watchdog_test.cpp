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
