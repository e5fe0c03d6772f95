#pragma once

#include "core/atomic_write.h"
#include "core/mutation_result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

// The writer of every precious project file, on the durable write of the
// core (writeFileDurably): "<file>.tmp" written and flushed, the old content
// kept as "<file>.bak", rename(2) over the target, the folder flushed. The
// target always holds either the old or the new content, and readers fall
// back to the backup besides. What this class adds: its writer thread and
// the validating reader.
//
// The asynchronous forms run the file work on one writer thread of their own,
// in call order, so writes of one path never overlap and the caller's event
// loop does not wait for the disk. The "Now" forms do the same work on the
// calling thread.
class AtomicFileStore {
 public:
  struct Options {
    RenameOperation rename;                                // default: systemRename
    std::function<void(std::chrono::milliseconds)> sleep;  // retry waits; default: sleep the thread
    // Keep the backup as a second name of the old file (a hard link) rather
    // than by moving the old file away, so the target never disappears in
    // the middle of a save. Where links are not possible the old file is
    // moved as before.
    bool linkBackup = true;
    // Keep "<file>.bak" at all. Off for the texts of a novel's documents:
    // they have the version history, and a backup beside every chapter
    // only piles up in the writer's folders.
    bool keepBackup = true;
  };

  AtomicFileStore();
  explicit AtomicFileStore(Options options);

  // The same store writing without "<file>.bak" (one writer thread still).
  AtomicFileStore withoutBackup() const;

  QCoro::Task<VoidResult> writeText(QString path, QString text) const;
  QCoro::Task<VoidResult> writeBytes(QString path, QByteArray bytes) const;
  // Writes the text only while the file still holds `expected` (an
  // unreadable file counts as holding it): the check and the write are one
  // step on the writer thread, so no other queued write can land between
  // them. Answers the file's other text, and writes nothing, when it differs.
  // A missing file is written, unless `requireExisting`: then the answer is
  // the error coded kTargetMissingCode, so a file that was trashed or moved
  // away is never made again at its old place by a late save.
  static constexpr char kTargetMissingCode[] = "TARGET_MISSING";
  QCoro::Task<MutationResult<std::optional<QString>>> writeTextIfUnchanged(QString path, QString expected,
                                                                           QString text,
                                                                           bool requireExisting = false) const;
  // Writes a file that is not there yet: the text goes whole into a file of
  // its own beside the target, which then takes the target's name without
  // replacing anything. A name taken by then (even a moment before, by
  // another program) keeps what it holds, and the answer is the error coded
  // kTargetTakenCode.
  static constexpr char kTargetTakenCode[] = "TARGET_TAKEN";
  QCoro::Task<VoidResult> createText(QString path, QString text) const;
  // A text or nothing; never fails. The validator refuses a text by answering
  // false (a text that is not an object, a truncated file).
  using Validator = std::function<bool(const QString& text)>;
  QCoro::Task<std::optional<QString>> readTextWithBackup(QString path, Validator validator = {}) const;

  VoidResult writeTextNow(const QString& path, const QString& text) const;
  VoidResult writeBytesNow(const QString& path, const QByteArray& bytes) const;
  std::optional<QString> readTextWithBackupNow(const QString& path, const Validator& validator = {}) const;
  // Puts the temporary file `temp` in place of `path`, keeping the old content
  // in "<path>.bak".
  VoidResult commitTemp(const QString& path, const QString& temp) const;

  static QString tempPathOf(const QString& path) { return temporaryPathOf(path); }
  static QString backupPathOf(const QString& path) { return pnd::backupPathOf(path); }

 private:
  VoidResult writeBytesToDisk(const QString& path, const QByteArray& bytes) const;
  DurableWriteOptions durableOptions() const;

  Options options_;
};

// Reads a whole file as UTF-8; nothing when it cannot be read or is not valid
// UTF-8.
std::optional<QString> readUtf8File(const QString& path, QString* error = nullptr);

}  // namespace pnd
