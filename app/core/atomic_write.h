#pragma once

// The one durable whole-file replacement of the program, and the one durable
// append of its line journals; every store that keeps a file it cannot lose
// builds on them. The new content goes completely
// into a temporary file beside the target (created afresh, never written
// through a link planted under its name) and is flushed to the disk; the
// previous content is optionally kept as "<path>.bak"; rename(2) puts the
// temporary file in place and the folder is flushed. The target therefore
// always holds either the old or the new content.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace pnd {

// How a rename ended: file-system errors are worth a retry (a file held open
// elsewhere), other errors end the write at once.
struct RenameOutcome {
  enum class Kind { ok, fileSystem, other };
  Kind kind = Kind::ok;
  QString error;

  bool ok() const { return kind == Kind::ok; }
  static RenameOutcome success() { return {}; }
};
using RenameOperation = std::function<RenameOutcome(const QString& from, const QString& to)>;

// The rename(2) of the file system: replaces the target atomically.
RenameOutcome systemRename(const QString& from, const QString& to);

// What becomes of the previous content of an existing target.
enum class BackupStep {
  none,
  // "<path>.bak" becomes a second name of the old file (a hard link, put in
  // place of the old backup in one step), else a copy of it: the target
  // never leaves its place before the final rename.
  linkOrCopy,
  // A hard link as above; where links are not possible the old file is
  // renamed to "<path>.bak" (see move).
  linkOrMove,
  // The old file is renamed to "<path>.bak". When every try fails with a
  // file-system error (the file is held open elsewhere) the new content is
  // written into the target in place and the old backup stays as it was.
  // When the final rename fails the old file is moved back.
  move,
};

struct DurableWriteOptions {
  BackupStep backup = BackupStep::linkOrCopy;
  // Empty: "<path>.tmp".
  QString temporaryPath;
  // Replaces rename(2) for the backup move and the final replacement (tests,
  // and the stores that hand their own through). Empty: systemRename.
  RenameOperation rename;
  // The waits between tries. Empty: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Tries of each rename that fails with a file-system error; try n is
  // followed by a wait of 10 ms × n (after the last try only for the backup
  // move, whose failure still leads to the in-place write).
  int tries = 1;
  // Creates the target's folder with its missing ancestors.
  bool createFolder = true;
  // When the temporary file cannot be written or put in place, the bytes are
  // written straight into the target instead (the content still lands, only
  // the atomicity is lost). A non-empty `logTag` logs that fallback.
  bool directFallback = false;
  QString logTag;
  // Flushes a folder after a replacement. Empty: fsync(2) of the folder.
  std::function<void(const QString& folder)> syncFolder;
  // Permission bits the new file is created with (before the umask): a
  // secret gets 0600 from its first byte, never a window of 0644.
  unsigned mode = 0666;
  // false: the bytes reach the file system but are not flushed to the disk
  // (no fsync of the file or its folder), so the caller's thread never waits
  // for the disk. A crash of the program still finds the old file or the new
  // one whole; a crash of the system may find neither, which only a store
  // with a backup to read instead may accept.
  bool flush = true;
};

// Why a durable write did not land.
struct DurableWriteFailure {
  enum class Step {
    folder,          // the target's folder could not be made
    writeTemporary,  // the temporary file could not be written
    readTemporary,   // the temporary file of a commit could not be read back
    backup,          // the old file could not be moved to the backup
    overwrite,       // the in-place write (held target, direct fallback) failed
    replace,         // the final rename failed
    append,          // a journal line could not be appended
  };
  Step step = Step::replace;
  QString path;    // the file or folder the step concerns
  QString reason;  // the system's words

  // "<path>: <reason>", for log lines.
  QString text() const;
};

// An empty optional when the bytes are in place at `path`.
std::optional<DurableWriteFailure> writeFileDurably(const QString& path, const QByteArray& bytes,
                                                    const DurableWriteOptions& options = {});

// Flushes a file written with `flush = false` to the disk, and its folder
// (through `syncFolder` when given); false when the file cannot be opened or
// flushed.
bool flushToDisk(const QString& path, const std::function<void(const QString& folder)>& syncFolder = {});
// Several files, each folder flushed once after its files; false when any
// file cannot be opened or flushed (the others still are).
bool flushToDisk(const QStringList& paths, const std::function<void(const QString& folder)>& syncFolder = {});

// The replacement step alone: puts the finished temporary file `temporary`
// in place of `path` with the backup of `options`. The temporary file is
// gone afterwards, whatever the outcome.
std::optional<DurableWriteFailure> commitTemporaryFile(const QString& path, const QString& temporary,
                                                       const DurableWriteOptions& options = {});

// How appendLineDurably opens its file.
struct AppendOptions {
  // The file's own name may not be a link (O_NOFOLLOW).
  bool refuseLink = false;
  // Only a file that does not exist yet is written (O_EXCL): a record of its
  // own that may never land in another file.
  bool newFileOnly = false;
  // Permission bits of a file created.
  unsigned mode = 0644;
  // Creates the file's folder with its missing ancestors.
  bool createFolder = true;
  // Tests: called once the first half of the bytes is on the disk, before
  // the rest is written.
  std::function<void()> midWrite;
};

// Appends `line` to `path` in one O_APPEND write, fsynced, with a line feed
// added unless the bytes end with one; the file is created when missing (and
// its folder flushed then). A failed write cuts the file back to its length
// before, so no half line stays behind; a process killed mid-write can leave
// at most its own unfinished last line. An empty optional when the line is
// on the disk.
std::optional<DurableWriteFailure> appendLineDurably(const QString& path, const QByteArray& line,
                                                     const AppendOptions& options = {});

// Writes every byte to the descriptor, going on after an interrupted or
// partial write(2); false with errno set on failure.
bool writeFully(int fd, const char* data, size_t size);

inline QString temporaryPathOf(const QString& path) { return path + QStringLiteral(".tmp"); }
inline QString backupPathOf(const QString& path) { return path + QStringLiteral(".bak"); }

// A name beside `path` that is not taken: <path>.<label>-<local time>,
// numbered when that is taken too.
QString freeAsidePath(const QString& path, const QString& label = QStringLiteral("corrupt"));
// Copies `path` aside under freeAsidePath; the copy's path, or nothing when
// it could not be made. With `move` the file is renamed instead of copied.
std::optional<QString> keepFileAside(const QString& path, bool move, const QString& label = QStringLiteral("corrupt"));

}  // namespace pnd
