#pragma once

#include "app_entry.h"
#include "runner/frameless_window.h"

#include <QStringList>

namespace pnd::platform {
class WindowWakeListener;
}

namespace pnd::runner {

inline constexpr char kWindowTitle[] = "Pendraleth - AI Writing Assistant";
inline constexpr QPoint kWindowOrigin{10, 10};
inline constexpr QSize kWindowSize{1440, 900};

// The program's window: hosts the application's root view, registers the
// platform plugins, shows itself once the root view is ready, answers a
// second instance's wake-up, and arms the close watchdog on the first close
// request.
class MainWindow : public FramelessWindow, public AppHost {
  Q_OBJECT
 public:
  explicit MainWindow(QStringList arguments = {});
  ~MainWindow() override;

  const QStringList& arguments() const { return arguments_; }
  bool hasRootView() const { return childContent() != nullptr; }

  void mountRootView(QWidget* view) override;
  void setExitRequestHandler(ExitRequestHandler handler) override;
  QWidget* makeSafeModeView(const QString& startError) override;
  QWidget* rootViewParent() override { return this; }

 Q_SIGNALS:
  void rootViewShown();

 protected:
  bool onCreate() override;
  void onDestroy() override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QStringList arguments_;
  ExitRequestHandler exitHandler_;
  bool exitApproved_ = false;
  bool exitPending_ = false;
  platform::WindowWakeListener* wakeListener_ = nullptr;
};

}  // namespace pnd::runner
