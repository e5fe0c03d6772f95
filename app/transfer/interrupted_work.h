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

// Every staging folder a restore or a package import makes is noted by its
// full path, durably, in "staging_places.txt" of the support folder before
// it is made. The start after a kill removes only folders noted there (or
// named by a record whose own folder is noted): a folder is never taken for
// staging because of its name alone, and a record planted from outside is
// never acted on.
void setStagingPlacesFolder(const QString& supportFolder);  // empty: nothing is noted
QString stagingPlacesFile(const QString& supportFolder);
// False when the note could not be written: the work must not start.
bool noteStagingPlace(const QString& stagingFolder);
bool noteStagingFolder(const QString& supportFolder, const QString& stagingFolder);
// Takes the folders out of the note once the work removed them itself.
void forgetStagingFolders(const QString& supportFolder, const QStringList& stagingFolders);
void forgetStagingPlace(const QString& stagingFolder);

// The visible folder that texts a start could not put back go to.
inline constexpr char kNotPutBackFolder[] = "恢复前的文件";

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
  qint64 startedAt = 0;        // ms since the epoch: records are taken newest first
};

// Written through the one durable write: on the disk when it answers
// nothing, else why not.
std::optional<QString> writeRestoreJournal(const QString& path, const RestoreJournal& journal);
std::optional<RestoreJournal> readRestoreJournal(const QString& path);

// The writer's texts that could not go back to their place: moved into a
// visible folder ("恢复前的文件"), or, when even that failed, left where
// they wait (the record is then kept).
struct NotPutBack {
  QStringList movedTo;  // the visible folders they now lie in, once each
  int moved = 0;
  int stuck = 0;
};

struct PutBack {
  int putBack = 0;
  NotPutBack rest;
};

// Puts every target back as it was before the run (from its aside copy, a
// file the run brought removed) and removes the folders the run made. A
// text that cannot take its old place (its novel renamed or deleted since)
// goes to the visible folder, never away. Safe to repeat.
PutBack rollBackRestore(const RestoreJournal& journal, const LocalDataFolders& folders);

struct KeptReplaced {
  int versions = 0;        // novel texts kept as a version
  QStringList keptAside;   // file names of store files kept beside theirs
  NotPutBack rest;         // texts that could not be kept beside their file
};

// Why a record cannot be acted on, in the writer's words; nothing when
// every path it names lies where a restore of this program puts it: the
// staging folders directly under a root with a staging name, each staged
// and aside file directly inside one of them, each target inside the
// works or skills folder (or one of the store files), every one reached
// without a link.
std::optional<QString> restoreJournalProblem(const RestoreJournal& journal, const QString& recordFolder,
                                             const LocalDataFolders& folders);
// After every move: each replaced novel text that differs from what came
// in is kept as a version of its file ("恢复备份前"), each replaced store
// file that differs stays beside it under a dated name. A text whose
// version cannot be written stays beside its file too, so nothing of the
// writer's is lost. Safe to repeat.
KeptReplaced keepReplacedFiles(const RestoreJournal& journal, const LocalDataFolders& folders);

// The start-up step (and the first step of every restore): every restore
// journal found in the folders is finished or undone, newest first, and
// every noted staging folder removed. A record that fails the check above
// is refused whole, kept (renamed beside itself, so the writer hears of it
// once) and named. Answers the lines for the writer, one per interrupted
// restore ("上次恢复被打断了：已经…") or refused record.
QStringList recoverInterruptedWork(const LocalDataFolders& folders);

// Whether a folder's name is one of those staging folders (a full backup
// never packs them).
bool isWorkStagingName(const QString& name);

// The writer's words for why a file could not be written ("磁盘空间不够"
// for a full disk); the system's own text goes to the log with `path`.
QString writeFailureReason(int error, const QString& path);

}  // namespace pnd
