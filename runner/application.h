#pragma once

#include <QApplication>

namespace pnd::runner {

// The UI engine of the program: a QApplication whose event dispatch is an
// event-loop entry like any other. An exception that escapes an event
// handler goes to the crash log and the event counts as unhandled; it never
// reaches std::terminate.
class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace pnd::runner
