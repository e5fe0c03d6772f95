#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace pnd {

// What the application needs of the window that hosts it.
class AppHost {
 public:
  virtual ~AppHost() = default;
  // Makes `view` the window's whole content (the host takes ownership); the
  // window shows itself once the view is ready to paint.
  virtual void mountRootView(QWidget* view) = 0;
  // Asked when the window gets a close request; the handler finishes what
  // must be finished (open editors saving) and then calls exitNow.
  using ExitRequestHandler = std::function<void(std::function<void()> exitNow)>;
  virtual void setExitRequestHandler(ExitRequestHandler handler) = 0;
  // The handler kept the program open instead (a chapter's text landed
  // neither in its file nor in a rescue copy): the window takes the next
  // close request anew and ends nothing meanwhile.
  virtual void exitRefused() {}
  // The view of a failed start: the program's safe mode, which needs none of
  // the application's services. `startError` says what failed.
  virtual QWidget* makeSafeModeView(const QString& startError) = 0;
  // Where the root view is built: a widget inside the window that the view
  // is made a child of from its first line, so its widgets are styled in
  // place once instead of again when a finished tree is moved into the
  // window. None: the view is built on its own and then mounted.
  virtual QWidget* rootViewParent() { return nullptr; }
};

struct StartOutcome {
  // Set when the process must end at once with this code: 0 for a second
  // instance that woke the first, 1 for one that found the first holding
  // the lock without answering.
  std::optional<int> exitNow;
};

// The application's entry: start-up in order, ending with the root view
// mounted on `host`. The arguments are the program's, without its name.
StartOutcome appMain(const QStringList& args, AppHost& host);

}  // namespace pnd
