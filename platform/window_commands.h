#pragma once

#include <QString>

class QWindow;

namespace pnd::platform {

// The application's own top-level window, found by its exact title. The
// found window is remembered (and forgotten again when it is destroyed).
QWindow* findWindowByTitle(const QString& title);

// Window operations that the application draws its own controls for. None of
// them reports a failure: when no window has the title, or the platform
// refuses, the command does nothing.
class WindowCommands {
 public:
  explicit WindowCommands(QString title) : title_(std::move(title)) {}

  // The one instance every caller uses, on "Pendraleth - AI Writing Assistant".
  static const WindowCommands& main();

  const QString& title() const { return title_; }

  void minimize() const;
  void toggleMaximize() const;
  bool isMaximized() const;
  // Hands the pressed mouse button to the window manager's own move loop.
  void startDrag() const;
  // The window menu at the pointer: restore, move, size, minimise, maximise,
  // close. Modal until an entry is chosen or the menu is dismissed.
  void showSystemMenu() const;
  // A close request, the same as the window manager's close.
  void close() const;

 private:
  QString title_;
};

// Ends the process at once with the given exit code, without unwinding.
[[noreturn]] void terminateCurrentProcess(int exitCode = 0);

}  // namespace pnd::platform
