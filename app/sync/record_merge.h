#pragma once

// The program-data files that sync (memos, conversations, world lines,
// idea history) are lists of records with ids and update times. When both
// computers changed one, the two are merged by id instead of one whole
// file standing against the other: each side's new records are kept, a
// record changed on both sides keeps its newer version, and a record
// deleted on one side comes back (deletions never travel).

#include <QByteArray>
#include <QString>
#include <optional>

namespace pnd {

struct RecordMerge {
  QByteArray merged;
  // A record of `theirs` lost to a newer one of `mine`: the caller keeps
  // their whole text aside.
  bool theirsLost = false;
  // A record of `mine` lost to theirs.
  bool mineLost = false;
};

// None when either text is not a JSON object holding at least one list of
// records with ids. Fields other than record lists, and records whose
// times do not tell, follow the newer file (`theirsNewer`).
std::optional<RecordMerge> mergeRecordLists(const QString& mine, const QString& theirs, bool theirsNewer);

// The program-data groups whose file is such a list ("备忘录/memos.json"…).
bool isRecordListPath(const QString& remotePath);

}  // namespace pnd
