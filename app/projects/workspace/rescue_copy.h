#pragma once

#include "core/atomic_write.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

// "<title>.未保存副本-yyyyMMdd-HHmm.md": the name source trimmed and made
// safe for a file name, stamped with the local time.
QString rescueCopyName(const QString& nameSource, const QDateTime& localTime);

// Whether the system's words of a failed write say the disk is full.
bool isDiskFull(const QString& systemText);

struct RescueOutcome {
  std::optional<QString> path;  // the copy, whole on the disk
  QString error;                // the system's words, for the log
  bool diskFull = false;
};

// Writes the text beside the chapter file through the durable write (a
// temporary file renamed in place, flushed to the disk): the copy is there
// whole or not at all. A failure is logged.
RescueOutcome writeRescueCopyOutcome(const QString& nameSource, const QString& text, const QString& chapterPath,
                                     const QDateTime& localTime = QDateTime::currentDateTime());
// The same, answering only the copy's path.
std::optional<QString> writeRescueCopy(const QString& nameSource, const QString& text, const QString& chapterPath,
                                       const QDateTime& localTime = QDateTime::currentDateTime());

// Tests: replaces the durable write of rescue copies (a disk that takes no
// byte answers ENOSPC's words). Empty: the durable write.
using RescueWrite = std::function<std::optional<DurableWriteFailure>(const QString& path, const QByteArray& bytes,
                                                                      const DurableWriteOptions& options)>;
void setRescueCopyWriteForTests(RescueWrite write);

}  // namespace pnd
