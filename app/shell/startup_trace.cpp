#include "shell/startup_trace.h"

namespace pnd {

void StartupTrace::begin(const QString& step) {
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

}  // namespace pnd
