/*
 * Keeps one text line per start-up step, completes it with the step's duration, and formats times
 * read from Qt's timer or the kernel.
 */
#include "shell/startup_trace.h"

#include <QFile>

namespace pnd {

void StartupTrace::begin(const QString& step) {
  // The previous step is closed first, since end() writes to the last line.
  end();
  lines_.append(step);
  clock_.start();
  running_ = true;
}

void StartupTrace::end() {
  if (!running_) return;
  running_ = false;
  lines_.last() += u' ' + stepTimeText(clock_.nsecsElapsed());
}

QString stepTimeText(qint64 nanoseconds) {
  const double ms = double(nanoseconds) / 1e6;
  // The limit is tested before rounding: 99.97 gives "100.0 ms", 100.4 gives "100 ms".
  if (ms < 100) return QString::number(ms, 'f', 1) + QStringLiteral(" ms");
  return QString::number(qint64(ms + 0.5)) + QStringLiteral(" ms");
}

qint64 msSinceStartUp() {
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock.elapsed();
}

QString processTimeBeforeNow() {
  // The first field of the thread's scheduling statistics: its time on a
  // processor, in nanoseconds.
  QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
  if (!stats.open(QIODevice::ReadOnly)) return {};
  bool ok = false;
  const qint64 ns = stats.readLine().split(' ').value(0).toLongLong(&ok);
  return ok ? stepTimeText(ns) : QString();
}

}  // namespace pnd
