#pragma once

// The per-novel journal of chapter saves (.pendraleth/writing_stats.jsonl)
// and what the shelf reads from it: words written per local day, today's
// words per novel, the 30 days across the works root, and the chapter the
// writer stopped at.

#include "projects/store/project.h"
#include "projects/workspace/project_file_tree.h"
#include "writing/protocol/project_assets.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

// The local time now; tests put a fixed clock in.
using LocalClock = std::function<QDateTime()>;

// The folder ("\" as "/", one trailing "/" cut) + "/.pendraleth/writing_stats.jsonl".
QString writingStatsPath(const QString& folder);

// The journal of chapter saves: one line per save of a chapter file,
// appended and flushed in one write; paths that are not chapter files are
// ignored. Never fails towards its caller: it logs its own troubles.
class WritingStatsFileJournal {
 public:
  explicit WritingStatsFileJournal(LocalClock clock = {});
  // The word count of the file now (0 when it is not a chapter or cannot be read).
  qint64 previousWords(const QString& path);
  void append(const QString& newText, const QString& path, qint64 previousWords);
  // The same line from counts already made.
  void record(const QString& path, qint64 words, qint64 previousWords);

 private:
  LocalClock clock_;
};

class ManuscriptStore;
// Every document text the store lands becomes one line of its novel's
// journal, written on a worker thread of its own so the interface never
// waits for the flush.
void subscribeWritingStats(ManuscriptStore& store, std::shared_ptr<WritingStatsFileJournal> journal);

struct WritingStatsEntry {
  QDate day;
  qint64 words = 0;
  qint64 prev = 0;
  bool operator==(const WritingStatsEntry&) const = default;
};

// "yyyy-MM-dd" naming a real calendar day, else nothing.
std::optional<QDate> parseJournalDay(const QString& text);
// One journal line; nothing for a blank, torn or foreign line (logged).
std::optional<WritingStatsEntry> parseJournalLine(const QString& line);
// Gains per day (words − prev, below 1 counted as 0); a day whose entries
// gained nothing is still present with 0.
QMap<QDate, qint64> sumWordsByDay(const QList<WritingStatsEntry>& entries);

// The window reads of the last readDays call, for tests and the benchmark.
struct JournalReadTrace {
  QList<qint64> windowSizes;
};

// Reads the end of journals in growing windows (8 KiB doubling up to
// 512 KiB), never the whole file.
class WritingStatsReader {
 public:
  explicit WritingStatsReader(LocalClock clock = {});
  // Words per local day for the n days ending today; empty for n below 1.
  QMap<QDate, qint64> readDays(const QString& folder, int days, JournalReadTrace* trace = nullptr) const;
  // The last 30 days summed over every folder of listWorkFolders.
  QMap<QDate, qint64> readWorksDays(const QString& worksRoot) const;
  // Today's words per novel folder, only totals above 0.
  QMap<QString, qint64> todayWordsPerProject(const QList<Project>& projects) const;
  QDate today() const;

 private:
  LocalClock clock_;
};

// The direct sub-folders of the works root not beginning with ".", full
// paths, sorted; empty for a missing root.
QStringList listWorkFolders(const QString& worksRoot);

// The lowest-numbered chapter of at most 1,000 words, else the highest;
// nothing without chapters. Fits the protocol's LastChapterFinder.
// `countedWords` may give a chapter's count by its full path where one is
// known to be current (the document index); the others are read.
using CountedWords = std::function<std::optional<int>(const QString& path)>;
std::optional<LastChapterRef> findLastChapter(const QString& novelFolder, const CountedWords& countedWords = {});
// The novel's library key, "@", its updatedAt in microseconds.
QString makeProjectStatsKey(const Project& project);
// The first project with the latest updatedAt; nothing for an empty list.
std::optional<Project> findMostRecentProject(const QList<Project>& projects);

}  // namespace pnd
