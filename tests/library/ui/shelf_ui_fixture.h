#pragma once

// What the shelf's screen tests share: finding a shown widget by its
// element key, clicking it, the program's host window for the tests that
// start the real program, and the pictures written into the build folder.

#include "app_entry.h"
#include "app_services.h"
#include "core/single_instance.h"
#include "projects/ui/workbench/workspace_screen.h"

#include "qt_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QPointer>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace pnd::test {

// The first visible widget of that key and type, waited for.
template <typename T = QAbstractButton>
T* shownWidget(const QString& key) {
  T* found = nullptr;
  waitUntil([&] {
    for (QWidget* w : QApplication::allWidgets())
      if (w->objectName() == key && w->isVisible())
        if (auto* t = qobject_cast<T*>(w)) {
          found = t;
          return true;
        }
    return false;
  });
  return found;
}

inline void click(const QString& key) {
  auto* b = shownWidget<QAbstractButton>(key);
  ASSERT_NE(b, nullptr) << key.toStdString();
  b->click();
}

class TestHost : public AppHost {
 public:
  // A program left running by a test must not outlive its services: its
  // timers would fire into a next start's freed state.
  ~TestHost() override { delete view_.data(); }
  void mountRootView(QWidget* view) override {
    view_ = view;
    view->resize(1440, 900);
    view->show();
  }
  void setExitRequestHandler(ExitRequestHandler handler) override { exit_ = std::move(handler); }
  QWidget* makeSafeModeView(const QString& startError) override { return new QLabel(startError); }
  QWidget* view() const { return view_; }
  void close() {
    bool done = false;
    if (exit_) exit_([&done] { done = true; });
    waitUntil([&] { return done; });
    delete view_.data();
  }

 private:
  QPointer<QWidget> view_;
  ExitRequestHandler exit_;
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
}

// The view at 1024 and 1440 wide, as "<prefix>-<name>-<width>.png" in the
// build folder's screenshots.
inline void shootWidths(QWidget* view, const QString& prefix, const QString& name, int height = 800) {
  const QString out = qEnvironmentVariable("PND_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/screenshots");
  QDir().mkpath(out);
  for (int width : {1024, 1440}) {
    view->resize(width, height);
    waitUntil([] { return false; }, 150);  // let the layout and the theme settle
    EXPECT_TRUE(view->grab().save(out + QStringLiteral("/%1-%2-%3.png").arg(prefix, name).arg(width)));
  }
}

}  // namespace pnd::test
