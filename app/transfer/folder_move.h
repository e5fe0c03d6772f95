#pragma once
// Moving the content of the works or skills folder to a new place: each
// top-level entry renamed, or, across file systems, copied (links recreated
// as links, never followed) and then deleted. Runs on a worker thread and
// reports (handled, total) per top-level entry.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <system_error>

namespace pnd {

struct MigrationResult {
  QString from;
  QString to;
  int moved = 0;
  int skipped = 0;
  int failed = 0;
  std::optional<QString> firstError;

  // "迁移完成：…", the first failure named.
  QString report() const;
};

// Folders are compared as cleaned absolute paths, letters as they are:
// Linux names are case-sensitive, so "Works" and "works" are two folders.
bool isSameFolder(const QString& a, const QString& b);
// `inner` is `outer` or lies in it.
bool isSameOrInsideFolder(const QString& inner, const QString& outer);

// Makes the folder when missing and writes and deletes ".pnd_write_test".
bool probeFolderWritable(const QString& folder);

using MoveProgress = std::function<void(int handled, int total)>;
// The rename of one entry (tests put an EXDEV in its place).
using EntryRename = std::function<std::error_code(const QString& from, const QString& to)>;

MigrationResult moveFolderContents(const QString& oldFolder, const QString& newFolder, bool copyOnly,
                                   const MoveProgress& progress = {}, const EntryRename& rename = {});

// Runs the move on a worker; progress reaches `context`'s thread. A worker
// that throws ends with failed 1 and the reason.
QCoro::Task<MigrationResult> spawnFolderMove(QString oldFolder, QString newFolder, bool copyOnly,
                                             QObject* context, MoveProgress progress, EntryRename rename = {});

}  // namespace pnd
