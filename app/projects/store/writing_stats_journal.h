#pragma once

#include <QString>

namespace pnd {

// What the file store asks of the per-novel journal of chapter saves. Both
// calls never fail towards the store: the journal logs its own troubles.
class WritingStatsJournal {
 public:
  virtual ~WritingStatsJournal() = default;
  // The word count of the file before a write (0 when the journal does not
  // count the file or cannot read it).
  virtual qint64 previousWords(const QString& path) = 0;
  // Records a finished write; paths that are not chapter files are ignored.
  virtual void append(const QString& newText, const QString& path, qint64 previousWords) = 0;
};

}  // namespace pnd
