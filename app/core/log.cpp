/*
 * Builds one log line, passes it through the replaceable redactor and hands it to the replaceable
 * sink, or to standard error when none is set.
 */
#include "core/log.h"

#include <QMutex>
#include <cstdio>

namespace pnd {
namespace {

QMutex& logMutex() {
  static QMutex m;
  return m;
}
LogSink& sinkSlot() {
  static LogSink s;
  return s;
}
LogRedactor& redactorSlot() {
  static LogRedactor r;
  return r;
}

}  // namespace

void logLine(const QString& prefix, const QString& sentence, const QString& error) {
  QString line = prefix + sentence;
  if (!error.isEmpty()) line += QStringLiteral(" — ") + error;
  // Held while the redactor and the sink run, so lines stay whole and in order; neither may call
  // logLine or a setter, since this mutex is not recursive.
  QMutexLocker lock(&logMutex());
  if (redactorSlot()) line = redactorSlot()(line);
  if (sinkSlot()) {
    sinkSlot()(line);
    return;
  }
  const QByteArray bytes = line.toUtf8();
  std::fprintf(stderr, "%s\n", bytes.constData());
  std::fflush(stderr);
}

void setLogSink(LogSink sink) {
  QMutexLocker lock(&logMutex());
  sinkSlot() = std::move(sink);
}

void setLogRedactor(LogRedactor redactor) {
  QMutexLocker lock(&logMutex());
  redactorSlot() = std::move(redactor);
}

}  // namespace pnd
