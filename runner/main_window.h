#pragma once

#include "app_entry.h"
#include "runner/frameless_window.h"
#include "runner/window_placement.h"

#include <QStringList>
#include <QTimer>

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

  // Makes the window on the screen it opens on: the size it had when the
  // program last closed (kWindowSize the first time) where that fits, else
  // bounded by the screen and maximised; maximised again when the writer
  // left it so. `savedPath` is where the size is kept (read now, written
  // when the window closes); empty keeps nothing.
  bool createOnScreen(const QString& title, const QString& savedPath);
  bool opensMaximized() const { return maximizeOnShow_; }

  const QStringList& arguments() const { return arguments_; }
  bool hasRootView() const { return childContent() != nullptr; }

  void mountRootView(QWidget* view) override;
  void setExitRequestHandler(ExitRequestHandler handler) override;
  void exitRefused() override;
  QWidget* makeSafeModeView(const QString& startError) override;
  QWidget* rootViewParent() override { return this; }

 Q_SIGNALS:
  void rootViewShown();

 protected:
  bool onCreate() override;
  void onDestroy() override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void saveWindowState() const;

  QStringList arguments_;
  QString savedPath_;
  bool maximizeOnShow_ = false;
  ExitRequestHandler exitHandler_;
  bool exitApproved_ = false;
  bool exitPending_ = false;
  platform::WindowWakeListener* wakeListener_ = nullptr;
  // The size and state are kept soon after they change: the title bar's
  // close ends the process without a close event.
  QTimer saveSoon_;
};

}  // namespace pnd::runner
