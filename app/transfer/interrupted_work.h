#pragma once
// Work over many files that a kill or a power cut can cut off in the middle:
// a restore moving its files in, a package import filling its staging
// folder. A restore writes down its moves (durably) before the first of
// them; the start after a cut-off finishes it or puts every file back from
// that record, and removes what the work left behind. The writer is told.
#include "transfer/local_data.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

// The folder a restore stages its files in, one inside each root it writes.
inline constexpr char kRestoreStagingPrefix[] = ".pendraleth-restore-";
// The record of the moves, inside one of those folders.
inline constexpr char kRestoreJournalName[] = "journal.json";
// The reason the version of a replaced novel text carries.
inline constexpr char kRestoreVersionReason[] = "恢复备份前";

// Where work stages its files outside the program's own folders (a package
// imported into a folder the writer chose): each such folder is noted,
// durably, in "staging_places.txt" of the support folder before the
// staging folder is made, so the start after a kill finds what it left.
void setStagingPlacesFolder(const QString& supportFolder);  // empty: nothing is noted
QString stagingPlacesFile(const QString& supportFolder);
// False when the note could not be written: the work must not start.
bool noteStagingPlace(const QString& parentFolder);

// One file a restore moves in: the file it replaces goes aside first, then
// the staged file takes its name.
struct RestoreMove {
  QString target;
  QString staged;
  QString aside;  // where the replaced file waits; empty: there was none
  bool appData = false;
  // A novel's own text (a chapter or material): the novel folder and the
  // path inside it, so a replaced text is kept as a version.
  QString novelRoot;
  QString novelPath;
};

struct RestoreJournal {
  QList<RestoreMove> moves;
  QStringList stagingFolders;  // every staging folder of the run
  QStringList createdFolders;  // folders the run made, outermost first
  bool placed = false;         // every move done (and flushed)
};

// Written through the one durable write: on the disk when it answers
// nothing, else why not.
std::optional<QString> writeRestoreJournal(const QString& path, const RestoreJournal& journal);
std::optional<RestoreJournal> readRestoreJournal(const QString& path);

// Puts every target back as it was before the run (from its aside copy, a
// file the run brought removed) and removes the folders the run made;
// answers how many files were put back. Safe to repeat.
int rollBackRestore(const RestoreJournal& journal);

struct KeptReplaced {
  int versions = 0;        // novel texts kept as a version
  QStringList keptAside;   // file names of store files kept beside theirs
};
// After every move: each replaced novel text that differs from what came
// in is kept as a version of its file ("恢复备份前"), each replaced store
// file that differs stays beside it under a dated name. A text whose
// version cannot be written stays beside its file too, so nothing of the
// writer's is lost. Safe to repeat.
KeptReplaced keepReplacedFiles(const RestoreJournal& journal);

// The start-up step (and the first step of every restore): every restore
// journal found in the folders is finished or undone, every staging folder
// of a restore or package import removed. Answers the lines for the
// writer, one per interrupted restore ("上次恢复被打断了：已经…").
QStringList recoverInterruptedWork(const LocalDataFolders& folders);

// Whether a folder's name is one of those staging folders (a full backup
// never packs them).
bool isWorkStagingName(const QString& name);

// The writer's words for why a file could not be written ("磁盘空间不够"
// for a full disk); the system's own text goes to the log with `path`.
QString writeFailureReason(int error, const QString& path);

}  // namespace pnd
