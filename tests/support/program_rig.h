#pragma once

// The real program started through its own entry into a test window host,
// and stopped so that the next start finds nothing of it left.

#include "app_entry.h"
#include "app_services.h"
#include "core/single_instance.h"
#include "projects/ui/workbench/workspace_screen.h"

#include "qt_wait.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <gtest/gtest.h>

namespace pnd::test {

class TestHost : public AppHost {
 public:
  // A program left running by a test must not outlive its services: its
  // timers would fire into a next start's freed state. A test that ends (or
  // fails) without stopping its program has the program's services go with
  // the host, before the test's home goes: they write nothing (telemetry, a
  // crash log) into a home already removed.
  ~TestHost() override;
  void mountRootView(QWidget* view) override {
    started_ = true;
    view_ = view;
    view->resize(1440, 900);
    view->show();
  }
  void setExitRequestHandler(ExitRequestHandler handler) override { exit_ = std::move(handler); }
  QWidget* makeSafeModeView(const QString& startError) override { return new QLabel(startError); }
  QWidget* view() const { return view_; }
  // The program kept itself open at a close request (a text landed nowhere).
  void exitRefused() override { ++refusals_; }
  int refusals() const { return refusals_; }
  // Asks the program to close as the window's own close does; `done` runs
  // only if it goes on to end.
  void requestExit(std::function<void()> done) {
    if (exit_) exit_(std::move(done));
  }
  // Whether the program started into this host is still there.
  bool running() const { return started_; }
  void stopped() { started_ = false; }
  void close() {
    bool done = false;
    if (exit_) exit_([&done] { done = true; });
    waitUntil([&] { return done; });
    delete view_.data();
  }

 private:
  QPointer<QWidget> view_;
  ExitRequestHandler exit_;
  bool started_ = false;
  int refusals_ = 0;
};

inline WorkspaceScreen* workspaceOf(const TestHost& host) {
  return host.view() ? host.view()->findChild<WorkspaceScreen*>() : nullptr;
}

// Lets the work a program left under way (a folder listing on a worker
// thread and the step after it) end while its services still exist, before
// they are thrown away for the next start.
inline void settleLeftoverWork() {
  QThreadPool::globalInstance()->waitForDone();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Starts the program through its own entry into the host.
inline void startProgram(TestHost& host) {
  pnd::detail::releaseSingleInstanceLockForTest();
  settleLeftoverWork();
  resetAppServicesForTest();
  const StartOutcome outcome = appMain({}, host);
  ASSERT_FALSE(outcome.exitNow.has_value());
  ASSERT_TRUE(waitUntil([&] { return workspaceOf(host) != nullptr; }));
}

inline void stopProgram(TestHost& host) {
  host.close();
  settleLeftoverWork();
  pnd::detail::releaseSingleInstanceLockForTest();
  resetAppServicesForTest();
  host.stopped();
}

inline TestHost::~TestHost() {
  delete view_.data();
  if (!started_) return;
  settleLeftoverWork();
  pnd::detail::releaseSingleInstanceLockForTest();
  resetAppServicesForTest();
}

}  // namespace pnd::test
