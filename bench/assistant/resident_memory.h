#pragma once

// The resident memory of the benchmark's own process, for the figures of
// memory held after an operation.

#include <QByteArray>
#include <QFile>

namespace pnd::bench {

// VmRSS of /proc/self/status in MB (0 where it cannot be read).
inline double residentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

}  // namespace pnd::bench
