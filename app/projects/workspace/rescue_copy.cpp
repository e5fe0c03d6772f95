/*
 * Saves text that could not go to its chapter file as a separately named Markdown file in the
 * chapter's folder. The name comes from a title and a minute stamp, the write goes through the
 * durable writer or a substitute set by tests, and the outcome carries either the path or the
 * error with a disk-full flag.
 */
#include "projects/workspace/rescue_copy.h"

#include "core/log.h"
#include "core/text.h"
#include "projects/store/project_paths.h"

#include <QFileInfo>

namespace pnd {

namespace {

// Empty until a test sets it; writeRescueCopyOutcome checks for that before calling it.
RescueWrite& rescueWrite() {
  static RescueWrite write;
  return write;
}

}  // namespace

void setRescueCopyWriteForTests(RescueWrite write) { rescueWrite() = std::move(write); }

bool isDiskFull(const QString& systemText) {
  // The words are compared in lower case, so "ENOSPC" and "No space left on device" both match.
  const QString t = systemText.toLower();
  return t.contains(QStringLiteral("no space left")) || t.contains(QStringLiteral("enospc")) ||
         t.contains(QStringLiteral("disk full")) ||
         t.contains(QStringLiteral("quota exceeded"));
}

QString rescueCopyName(const QString& nameSource, const QDateTime& localTime) {
  QString base = sanitizeFileName(trimmed(nameSource));
  // A source of blanks only trims to nothing and gets the fallback title, so the name does not
  // start with the dot of the suffix.
  if (base.isEmpty()) base = QStringLiteral("未命名");
  return base + QStringLiteral(".未保存副本-") + localTime.toString(QStringLiteral("yyyyMMdd-HHmm")) +
         QStringLiteral(".md");
}

RescueOutcome writeRescueCopyOutcome(const QString& nameSource, const QString& text, const QString& chapterPath,
                                     const QDateTime& localTime) {
  // Only the folder part of the chapter path is used; the chapter file itself need not exist.
  const QString folder = QFileInfo(chapterPath).absolutePath();
  const QString path = folder + u'/' + rescueCopyName(nameSource, localTime);
  RescueOutcome out;
  if (!QFileInfo(folder).isDir()) {
    out.error = QStringLiteral("文件夹不存在：") + folder;
  } else {
    // Whole or not at all: the copy goes into a temporary file and is
    // renamed in place, so a full disk leaves no empty copy that looks
    // like the writer's text.
    DurableWriteOptions options;
    // The folder was checked above, so the writer is told not to create one, and without the
    // direct fallback a failed rename cannot turn into a partial write under the final name.
    options.backup = BackupStep::none;
    options.createFolder = false;
    options.directFallback = false;
    const QByteArray bytes = text.toUtf8();
    const std::optional<DurableWriteFailure> failure =
        rescueWrite() ? rescueWrite()(path, bytes, options) : writeFileDurably(path, bytes, options);
    if (failure) {
      out.error = failure->text();
      // The flag is read from the bare reason, while the error keeps the failure's full text.
      out.diskFull = isDiskFull(failure->reason);
    }
  }
  if (!out.error.isEmpty()) {
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("抢救副本没写下去："), out.error);
    return out;
  }
  // Set only after the error check, so a path in the outcome means the write reported no failure.
  out.path = path;
  return out;
}

std::optional<QString> writeRescueCopy(const QString& nameSource, const QString& text, const QString& chapterPath,
                                       const QDateTime& localTime) {
  return writeRescueCopyOutcome(nameSource, text, chapterPath, localTime).path;
}

}  // namespace pnd
