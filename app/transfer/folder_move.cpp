/*
 * Moves the entries of one folder into another, one top-level entry at a time, and tallies what
 * was moved, skipped or failed. spawnFolderMove runs moveFolderContents on a pool thread; that
 * lists the old folder, passes over taken names and hands the rest to moveEntry. A file system
 * error on one entry is counted and the loop goes on, keeping just the first reason. The old
 * folder itself stays. Progress comes back through the application's event loop, so one must be
 * running.
 */
#include "transfer/folder_move.h"
#include "transfer/native_fs.h"

#include "core/paths.h"

#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace pnd {

namespace {

namespace fs = std::filesystem;

QString qPath(const fs::path& p) { return QFile::decodeName(p.c_str()); }

// Works on the path text without resolving links: "/a/b/../c/" and "/a/c" give the same key, a
// link and its target do not.
QString folderKey(const QString& folder) { return QDir::cleanPath(QDir(folder).absolutePath()); }

std::error_code systemRenameEntry(const QString& from, const QString& to) {
  std::error_code ec;
  fs::rename(nativeFsPath(from), nativeFsPath(to), ec);
  return ec;
}

void copyLink(const fs::path& from, const fs::path& to) {
  // The link itself, pointing where it pointed: never its target's content.
  fs::create_symlink(fs::read_symlink(from), to);
}

void copyFile(const fs::path& from, const fs::path& to) {
  // With no options set, an existing target is an error and is not overwritten.
  fs::copy_file(from, to, fs::copy_options::none);
  // A fresh copy would carry the time of the copying, so the original's is put back.
  fs::last_write_time(to, fs::last_write_time(from));
}

void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    // Looks at the link itself; following it would copy a linked folder's content, and a link to a
    // parent would recurse without end.
    const fs::file_status st = e.symlink_status();
    const fs::path target = to / e.path().filename();
    if (fs::is_symlink(st)) copyLink(e.path(), target);
    else if (fs::is_directory(st)) copyTree(e.path(), target);
    else if (fs::is_regular_file(st)) copyFile(e.path(), target);
    else throw fs::filesystem_error("not a regular file", e.path(), std::make_error_code(std::errc::invalid_argument));
  }
}

// Rename, or across file systems copy and then delete the original.
void moveEntry(const QString& entry, const QString& target, bool copyOnly, const EntryRename& rename) {
  if (!copyOnly) {
    const std::error_code ec = rename(entry, target);
    if (!ec) return;
    // Only a move across file systems goes on to the copy; other errors are thrown for
    // moveFolderContents to count.
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("rename", nativeFsPath(entry), ec);
  }
  const fs::path from = nativeFsPath(entry);
  const fs::path to = nativeFsPath(target);
  const fs::file_status st = fs::symlink_status(from);
  if (fs::is_symlink(st)) copyLink(from, to);
  else if (fs::is_directory(st)) copyTree(from, to);
  else copyFile(from, to);
  // Reached only when the copy ended without throwing, so a failed copy leaves the original whole.
  // For a link this removes the link, not its target.
  if (!copyOnly) fs::remove_all(from);
}

}  // namespace

QString MigrationResult::report() const {
  QStringList parts;
  if (moved > 0) parts << QString::number(moved) + QStringLiteral(" 项已搬到新目录");
  if (skipped > 0) parts << QString::number(skipped) + QStringLiteral(" 项没搬（新目录里已有同名，原样留在旧目录）");
  if (failed > 0) parts << QString::number(failed) + QStringLiteral(" 项失败");
  QString text = QStringLiteral("迁移完成：") +
                 (parts.isEmpty() ? QStringLiteral("旧目录里没有东西要搬") : parts.join(QStringLiteral("，")));
  if (firstError) text += QStringLiteral("。第一条失败：") + *firstError;
  return text;
}

bool isSameFolder(const QString& a, const QString& b) { return folderKey(a) == folderKey(b); }

bool isSameOrInsideFolder(const QString& inner, const QString& outer) {
  const QString i = folderKey(inner);
  const QString o = folderKey(outer);
  // The added slash keeps "/a/bc" from counting as inside "/a/b"; the root already ends in one.
  return i == o || i.startsWith(o == QStringLiteral("/") ? o : o + u'/');
}

bool probeFolderWritable(const QString& folder) {
  if (!QDir().mkpath(folder)) return false;
  const QByteArray probe = QFile::encodeName(joinPath(folder, QStringLiteral(".pnd_write_test")));
  // A probe file left from an earlier run is reused, while a link under that name makes the open
  // fail instead of being written through.
  const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool wrote = ::write(fd, "ok", 2) == 2;
  // Close and unlink run even after a failed write, so the descriptor and the probe file are not
  // left behind.
  const bool closed = ::close(fd) == 0;
  const bool removed = ::unlink(probe.constData()) == 0;
  return wrote && closed && removed;
}

MigrationResult moveFolderContents(const QString& oldFolder, const QString& newFolder, bool copyOnly,
                                   const MoveProgress& progress, const EntryRename& rename) {
  MigrationResult r{oldFolder, newFolder, 0, 0, 0, std::nullopt};
  if (isSameFolder(oldFolder, newFolder)) return r;
  const EntryRename doRename = rename ? rename : systemRenameEntry;
  std::error_code ec;
  fs::create_directories(nativeFsPath(newFolder), ec);
  if (ec) {
    r.failed = 1;
    r.firstError = QStringLiteral("新目录建不出来（") + fsErrorText(ec) + QStringLiteral("）");
    return r;
  }
  // A missing old folder is no failure: the counts stay zero and the report says there was nothing
  // to move.
  if (!fs::exists(fs::symlink_status(nativeFsPath(oldFolder), ec))) return r;
  // Listed in full before anything moves, because the moves change the folder being read and
  // progress needs the total.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(nativeFsPath(oldFolder), ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) {
    r.failed = 1;
    r.firstError = QStringLiteral("旧目录读不了（") + fsErrorText(ec) + QStringLiteral("）");
    return r;
  }
  // Makes the order of the moves, and so which failure is the first, independent of how the disk
  // lists names.
  std::sort(entries.begin(), entries.end());
  const int total = int(entries.size());
  int handled = 0;
  for (const fs::path& e : entries) {
    const QString entry = qPath(e);
    const QString name = qPath(e.filename());
    const QString target = joinPath(newFolder, name);
    std::error_code lookup;
    // The new folder may lie inside an entry, which cannot be moved into itself. Moving "/w" to
    // "/w/a/b" gives entry "/w/a" the target "/w/a/b/a", so it is skipped while its siblings still
    // move.
    if (isSameOrInsideFolder(target, entry)) {
      ++r.skipped;
    } else if (fs::exists(fs::symlink_status(nativeFsPath(target), lookup))) {
      // The lookup does not follow links, so even a dangling link counts as a taken name.
      ++r.skipped;
    } else {
      try {
        moveEntry(entry, target, copyOnly, doRename);
        ++r.moved;
      } catch (const fs::filesystem_error& failure) {
        ++r.failed;
        if (!r.firstError) r.firstError = name + QStringLiteral("（") + fsErrorText(failure.code()) + QStringLiteral("）");
      }
    }
    // Skipped and failed entries count as handled too, so the last call reports the full total.
    if (progress) progress(++handled, total);
  }
  return r;
}

QCoro::Task<MigrationResult> spawnFolderMove(QString oldFolder, QString newFolder, bool copyOnly, QObject* context,
                                             MoveProgress progress, EntryRename rename) {
  QPointer<QObject> guard(context);
  // The worker holds the progress callback only weakly: what the callback
  // keeps (a dialog, say) must be released on this thread, never by the
  // worker's copy being the last one when the worker ends.
  const auto owned = std::make_shared<MoveProgress>(std::move(progress));
  // The strong reference stays in the coroutine; once that is gone, steps still queued find
  // nothing to call.
  const std::weak_ptr<MoveProgress> weak = owned;
  MoveProgress relay = [guard, weak](int handled, int total) {
    // Posted to the application object, which outlives the move; the page
    // is looked at only on its own thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, weak, handled, total] {
          const auto p = weak.lock();
          // Checked when the step is delivered, as the page may have closed since it was posted.
          if (guard && p && *p) (*p)(handled, total);
        },
        Qt::QueuedConnection);
  };
  QFuture<MigrationResult> running = QtConcurrent::run([oldFolder, newFolder, copyOnly, relay, rename] {
    try {
      return moveFolderContents(oldFolder, newFolder, copyOnly, relay, rename);
    } catch (const std::exception& e) {
      // Catches what the loop's own handler does not, such as running out of memory; the result
      // then starts from fresh counts.
      MigrationResult r{oldFolder, newFolder, 0, 0, 1, QString::fromLocal8Bit(e.what())};
      return r;
    }
  });
  co_return co_await running;
}

}  // namespace pnd
