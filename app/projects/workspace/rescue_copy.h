#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace pnd {

// "<title>.未保存副本-yyyyMMdd-HHmm.md": the name source trimmed and made
// safe for a file name, stamped with the local time.
QString rescueCopyName(const QString& nameSource, const QDateTime& localTime);

// Writes the text beside the chapter file (created or replaced, flushed to
// the disk) and answers its path; nothing, with a log line, on failure.
std::optional<QString> writeRescueCopy(const QString& nameSource, const QString& text, const QString& chapterPath,
                                       const QDateTime& localTime = QDateTime::currentDateTime());

}  // namespace pnd
