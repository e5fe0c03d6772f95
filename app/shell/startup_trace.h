#pragma once
// The start-up trace: each step of the start with the time it took, so a
// slow start shows the step that became slow ("[start] 16 diagnosticsJournal
// 3.1 ms"). The clock of a step runs from its begin() to the next begin() or
// end().

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

namespace pnd {

class StartupTrace {
 public:
  // Ends the running step, if any, and starts this one.
  void begin(const QString& step);
  // Ends the running step.
  void end();
  // Every step that ran, in order, each with its time once it ended.
  const QStringList& lines() const { return lines_; }
  bool isEmpty() const { return lines_.isEmpty(); }

 private:
  QStringList lines_;
  QElapsedTimer clock_;
  bool running_ = false;
};

// "3.1 ms" for 3,100,000 ns: one decimal below 100 ms, whole milliseconds above.
QString stepTimeText(qint64 nanoseconds);

// Milliseconds since the program's start-up began (the first call starts the
// clock; the runner calls it before anything else).
qint64 msSinceStartUp();

// What the process spent before the trace's clock started: the main
// thread's processor time so far (loading and relocating the libraries,
// static constructors, the toolkit's start), from the kernel; empty where
// the kernel does not tell.
QString processTimeBeforeNow();

}  // namespace pnd
