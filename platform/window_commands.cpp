/*
 * Carries out the title bar's commands on a window found by its title. Each command looks the
 * window up again, through a cache of weak pointers, and does nothing when there is none.
 * Exceptions from the window calls are swallowed, so a failed command has no effect on the caller.
 */
#include "platform/window_commands.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QWindow>

#include <cstdlib>
#include <unistd.h>

namespace pnd::platform {
namespace {

QHash<QString, QPointer<QWindow>>& windowCache() {
  static QHash<QString, QPointer<QWindow>> cache;
  return cache;
}

template <typename F>
void runIgnoringErrors(F&& action) {
  try {
    action();
  } catch (...) {
  }
}

}  // namespace

QWindow* findWindowByTitle(const QString& title) {
  if (!qGuiApp) return nullptr;
  auto& cache = windowCache();
  // A destroyed window leaves a null pointer here, which leads to a new search. A live one is
  // returned without comparing its title again.
  if (auto it = cache.find(title); it != cache.end() && it.value()) return it.value();
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->title() == title) {
      cache.insert(title, w);
      return w;
    }
  }
  return nullptr;
}

const WindowCommands& WindowCommands::main() {
  // The lookup compares titles exactly, so this text and the window's title must change together.
  static const WindowCommands instance(QStringLiteral("Pendraleth - AI Writing Assistant"));
  return instance;
}

void WindowCommands::minimize() const {
  QWindow* w = findWindowByTitle(title_);
  if (!w) return;
  runIgnoringErrors([w] { w->showMinimized(); });
}

bool WindowCommands::isMaximized() const {
  QWindow* w = findWindowByTitle(title_);
  if (!w) return false;
  return w->windowStates().testFlag(Qt::WindowMaximized);
}

void WindowCommands::toggleMaximize() const {
  QWindow* w = findWindowByTitle(title_);
  if (!w) return;
  const bool maximized = isMaximized();
  runIgnoringErrors([w, maximized] {
    if (maximized)
      w->showNormal();
    else
      w->showMaximized();
  });
}

void WindowCommands::startDrag() const {
  QWindow* w = findWindowByTitle(title_);
  if (!w) return;
  // The window system takes over a drag in progress, so call this while the mouse button is down.
  runIgnoringErrors([w] { w->startSystemMove(); });
}

void WindowCommands::showSystemMenu() const {
  // Held weakly because the menu runs its own event loop, during which the window can be
  // destroyed; it is tested again once the menu closes.
  QPointer<QWindow> w = findWindowByTitle(title_);
  // QMenu is a widget and needs a QApplication; a plain QGuiApplication is not enough.
  if (!w || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  runIgnoringErrors([w] {
    const bool maximized = w->windowStates().testFlag(Qt::WindowMaximized);
    QMenu menu;
    menu.setObjectName(QStringLiteral("window-system-menu"));
    QAction* restore = menu.addAction(QStringLiteral("还原(&R)"));
    QAction* move = menu.addAction(QStringLiteral("移动(&M)"));
    QAction* size = menu.addAction(QStringLiteral("大小(&S)"));
    QAction* minimize = menu.addAction(QStringLiteral("最小化(&N)"));
    QAction* maximize = menu.addAction(QStringLiteral("最大化(&X)"));
    menu.addSeparator();
    QAction* close = menu.addAction(QStringLiteral("关闭(&C)\tAlt+F4"));
    // A maximized window can only be restored, minimized or closed from this menu.
    restore->setEnabled(maximized);
    move->setEnabled(!maximized);
    size->setEnabled(!maximized);
    maximize->setEnabled(!maximized);
    QAction* chosen = menu.exec(QCursor::pos());
    if (!chosen || !w) return;
    if (chosen == restore) w->showNormal();
    else if (chosen == move) w->startSystemMove();
    else if (chosen == size) w->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
    else if (chosen == minimize) w->showMinimized();
    else if (chosen == maximize) w->showMaximized();
    else if (chosen == close) w->close();
  });
}

void WindowCommands::close() const {
  QWindow* w = findWindowByTitle(title_);
  if (!w) return;
  runIgnoringErrors([w] { w->close(); });
}

// Ends at once, without destructors or exit handlers, so anything that must be saved has to be
// written before. Only the C streams are flushed here, since _exit would drop their buffers.
void terminateCurrentProcess(int exitCode) {
  std::fflush(nullptr);
  ::_exit(exitCode);
}

}  // namespace pnd::platform
