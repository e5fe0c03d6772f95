/*
 * Carries the top-level window from placement to close. createOnScreen turns the saved size into a
 * geometry, mountRootView puts in the content and shows the window on a later event-loop turn, and
 * closeEvent holds a close back while an exit handler is set and has not approved. The size goes
 * to the saved path through a delayed timer and again on an accepted close. createOnScreen has to
 * run before mountRootView, since it fills the path and the maximise flag the later steps read.
 */
#include "runner/main_window.h"

#include "runner/local_mode_screen.h"

#include "platform/plugins.h"
#include "platform/window_wake.h"
#include "runner/close_watchdog.h"
#include "shell/ui/branding.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QScreen>
#include <QLayout>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd::runner {

MainWindow::MainWindow(QStringList arguments) : arguments_(std::move(arguments)) {
  // The window, its task-bar entry and every dialog of the program. The
  // pictures are drawn on a worker while the start goes on; the window
  // manager follows the icon whenever it is set.
  auto* icon = new QFutureWatcher<QList<QImage>>(this);
  // Connected before the future is set, so a quick finish cannot be missed. The worker yields only
  // QImages; the icon is put together in this slot, on the window's own thread.
  connect(icon, &QFutureWatcherBase::finished, this, [icon] {
    QApplication::setWindowIcon(iconOf(icon->result()));
    icon->deleteLater();
  });
  icon->setFuture(QtConcurrent::run([] { return appIconImages(); }));
  saveSoon_.setSingleShot(true);
  // Each start() restarts the wait, so a drag that sends dozens of resizes leads to one write, 400
  // ms after the last of them.
  saveSoon_.setInterval(400);
  connect(&saveSoon_, &QTimer::timeout, this, [this] { saveWindowState(); });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  FramelessWindow::resizeEvent(event);
  // Resizes before the first show, such as the setGeometry in createOnScreen, are not the writer's
  // and start no save.
  if (isVisible()) saveSoon_.start();
}

void MainWindow::changeEvent(QEvent* event) {
  FramelessWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isVisible()) saveSoon_.start();
}

MainWindow::~MainWindow() = default;

bool MainWindow::createOnScreen(const QString& title, const QString& savedPath) {
  savedPath_ = savedPath;
  QScreen* screen = QGuiApplication::screenAt(kWindowOrigin);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const WindowPlacement placement = placeWindow(screen ? screen->availableGeometry() : QRect(), kWindowOrigin,
                                                kWindowSize, kMinimumLogicalSize, readSavedWindow(savedPath));
  maximizeOnShow_ = placement.maximized;
  if (!create(title, placement.geometry.topLeft(), placement.geometry.size())) return false;
  if (placement.minimumSize != minimumSize()) {
    // The minimum goes first: Qt would stretch a smaller geometry back up to the old minimum.
    setMinimumSize(placement.minimumSize);
    setGeometry(placement.geometry);
  }
  return true;
}

void MainWindow::saveWindowState() const {
  if (savedPath_.isEmpty()) return;
  const bool maximized = isMaximized() || isFullScreen();
  // A maximised window's own size is the screen's; the normal geometry holds the size to come back
  // to.
  const QSize size = maximized ? normalGeometry().size() : this->size();
  writeSavedWindow(savedPath_, SavedWindow{size.isValid() ? size : this->size(), maximized});
}

bool MainWindow::onCreate() {
  if (!FramelessWindow::onCreate()) return false;
  platform::registerPlugins(platform::plugins(), this);
  return true;
}

void MainWindow::onDestroy() { FramelessWindow::onDestroy(); }

QWidget* MainWindow::makeSafeModeView(const QString& startError) { return new LocalModeScreen(startError); }

void MainWindow::mountRootView(QWidget* view) {
  if (!view) {
    // No root view to show: the program cannot go on.
    QCoreApplication::exit(1);
    return;
  }
  setChildContent(view);
  // Shown once the view has been polished and laid out, on the next turn of
  // the event loop, so the first frame the writer sees is a whole one.
  view->ensurePolished();
  if (layout()) layout()->activate();
  QTimer::singleShot(0, this, [this] {
    // A view mounted while the window is already up leaves its state alone and only emits the
    // signal.
    if (!isVisible()) {
      if (maximizeOnShow_)
        showMaximized();
      else
        showWindow();
    }
    Q_EMIT rootViewShown();
  });
}

void MainWindow::setExitRequestHandler(ExitRequestHandler handler) { exitHandler_ = std::move(handler); }

void MainWindow::showEvent(QShowEvent* event) {
  FramelessWindow::showEvent(event);
  // The native handle is needed to listen, and the null check keeps later shows from making a
  // second listener.
  if (!wakeListener_ && windowHandle()) {
    wakeListener_ = new platform::WindowWakeListener(windowHandle(), windowTitle(), this);
    wakeListener_->listen();
  }
}

void MainWindow::exitRefused() {
  // Without this the next close would be ignored as still waiting for an answer.
  exitPending_ = false;
  disarmCloseWatchdog();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  armCloseWatchdog();
  if (exitApproved_ || !exitHandler_) {
    saveWindowState();
    event->accept();
    return;
  }
  // The first close only asks. Approval sets exitApproved_ and closes again, and that second pass
  // takes the branch above; closes in between are dropped without asking the handler twice.
  event->ignore();
  if (exitPending_) return;
  exitPending_ = true;
  QPointer<MainWindow> self(this);
  exitHandler_([self] {
    if (!self) return;
    self->exitApproved_ = true;
    // Deferred by a turn because the handler may approve at once, while this closeEvent is still
    // running.
    QTimer::singleShot(0, self, [self] {
      if (self) self->close();
    });
  });
}

}  // namespace pnd::runner
