#pragma once
// The full backup of the writer's own data ("Pendraleth备份-…zip": the works
// and skills folders, the conversation and memo files, a manifest) and its
// merge restore. Both touch files only and may run on a worker thread; the
// caller has the running stores read their files again after a restore.
#include "transfer/local_data.h"

#include <QDateTime>
#include <QStringList>
#include <functional>
#include <optional>

namespace pnd {

struct BackupOptions {
  // The moment of the export (local time names the file, UTC goes into the
  // manifest). Invalid: now.
  QDateTime now;
  // Progress of the archive's writing, 0 to 1.
  std::function<void(double)> progress;
  // Tests: called when a file's bytes are about to be read into the
  // archive (after the folders were listed).
  std::function<void(const QString& path)> beforeRead;
};

// "Pendraleth备份-" + year, month, day, "-", hour, minute + ".zip".
QString backupFileName(const QDateTime& localTime);

// Writes the backup into `targetFolder` (made when missing). The archive is
// written under a fresh temporary name beside it and put in place only when
// complete: a failed export leaves no partial file, and an older backup of
// the same name stays until the new one is whole.
LocalDataResult exportAllData(const LocalDataFolders& folders, const QString& targetFolder,
                              const BackupOptions& options = {});

struct RestoreOptions {
  // Tests: called before a restored file takes its place (may throw).
  // Called between the two moves of each file: its target moved aside,
  // the restored file not yet in.
  std::function<void(const QString& target)> beforePlace;
  // Tests: called once every file is in, before the replaced ones are kept.
  std::function<void()> afterPlaced;
};

// Merges a backup back: files of the same name are replaced, every other
// file stays. The whole backup lands or nothing changes: every entry is
// inflated and checked first, and a failure while moving in takes back
// what moved. A store file its store would not read is left out (named in
// the message); a store file it replaces is kept beside it. Entries whose
// names or places are unsafe are skipped and named in the message. A novel
// text it replaces with another is kept as a version of its file
// ("恢复备份前"), counted in the message. The moves are written down on
// the disk before the first of them: a restore cut off by a kill is
// finished or taken back by the next start (or the next restore, whose
// message then begins with that line).
// `rewritten` of the result lists the store files that changed.
LocalDataResult restoreBackup(const LocalDataFolders& folders, const QString& backupFile,
                              const RestoreOptions& options = {});

// The segments of an entry name with "/" separators ("." and empty ones
// dropped); none when the name is empty, absolute, has a drive letter or
// scheme, a ".." segment or a ":" in a segment.
std::optional<QStringList> safeBackupSegments(const QString& name);
// The absolute path of `rest` below `root`; none when unsafe or not
// strictly inside the root (pure text; the restore also refuses links).
std::optional<QString> resolveInsideRoot(const QString& root, const QString& rest);

}  // namespace pnd
