/*
 * Records how many words each chapter save left and replaced, one JSON line per save in a journal
 * inside the novel, and turns the journal back into words gained per day. A saved chapter travels
 * from the store's signal to a worker thread, which appends the line. Reading goes the other way:
 * the end of the journal is loaded in growing windows, parsed from the last line up, and summed by
 * day. File trouble is logged and yields empty or zero results instead of an error to the caller.
 * Further helpers list the work folders and find a novel's chapter to go on with and the latest
 * project.
 */
#include "library/writing_stats.h"

#include "core/thread_pools.h"
#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_measures.h"
#include "writing/manuscript_store.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"

#include <QDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace pnd {

namespace {

const QString kTag = QStringLiteral("[writing-stats] ");
constexpr qint64 kFirstWindow = 8'192;
constexpr qint64 kLastWindow = 524'288;

QDateTime nowFrom(const LocalClock& clock) { return clock ? clock() : QDateTime::currentDateTime(); }

// Accepts a number in several spellings: 12 and "12" give 12, and 12.9 is cut to 12. A string such
// as "12.5" is no integer and counts as missing, like a field of another type.
std::optional<qint64> numberField(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<qint64>();
  if (it->is_number_float()) return qint64(it->get<double>());
  if (it->is_string()) {
    bool ok = false;
    const qint64 v = fromStd(it->get<std::string>()).toLongLong(&ok, 10);
    if (ok) return v;
  }
  return std::nullopt;
}

struct TailRead {
  QString text;
  bool reachedStart = false;
};

// Nothing means the file could not be read; an empty journal gives an empty text with reachedStart
// set, which ends the caller's search. For a journal of 20000 bytes and a size of 8192, reading
// starts at 11808.
std::optional<TailRead> readJournalTail(const QString& journal, qint64 size) {
  QFile f(journal);
  if (!f.open(QIODevice::ReadOnly)) {
    logLine(kTag, QStringLiteral("读流水失败（") + journal + QStringLiteral("）："), f.errorString());
    return std::nullopt;
  }
  const qint64 length = f.size();
  const qint64 start = std::max<qint64>(0, length - size);
  if (!f.seek(start)) {
    logLine(kTag, QStringLiteral("读流水失败（") + journal + QStringLiteral("）："), f.errorString());
    return std::nullopt;
  }
  QByteArray bytes = f.read(length - start);
  if (start > 0) {
    // The first line of the window is most likely cut.
    const qsizetype lf = bytes.indexOf('\n');
    // Cutting at a line feed also removes half of a UTF-8 character at the front. If the window
    // holds no line feed, nothing usable is left and the caller tries a larger one.
    bytes = lf < 0 ? QByteArray() : bytes.mid(lf + 1);
  }
  return TailRead{QString::fromUtf8(bytes), start == 0};
}

struct WindowParse {
  QList<WritingStatsEntry> entries;
  bool covered = false;
};

WindowParse parseJournalWindow(const QString& text, int days, QDate today, QDate windowStart) {
  WindowParse out;
  const QStringList lines = text.split(u'\n');
  QList<QDate> seen;
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    const auto entry = parseJournalLine(lines[i]);
    if (!entry) continue;
    // Lines are appended in time order, so going up from the end, the first day before the window
    // means that the rest is older still.
    if (entry->day < windowStart) {
      out.covered = true;
      return out;
    }
    // Days after today, as a clock that was set back leaves behind, are passed over and do not
    // count as seen.
    if (entry->day > today) continue;
    out.entries.append(*entry);
    if (!seen.contains(entry->day)) seen.append(entry->day);
  }
  out.covered = seen.size() >= days;
  return out;
}

}  // namespace

// Accepts either kind of slash and one at the end, so "D:\books\A" and "D:/books/A/" lead to the
// same journal.
QString writingStatsPath(const QString& folder) {
  QString f = folder;
  f.replace(u'\\', u'/');
  if (f.endsWith(u'/')) f.chop(1);
  return f + u'/' + layout::writingStatsFile();
}

WritingStatsFileJournal::WritingStatsFileJournal(LocalClock clock) : clock_(std::move(clock)) {}

// Has to be called before the save, since it counts what is on disk now. Zero stands for a new
// chapter, a path that is no chapter and a file that cannot be read alike; all the words saved
// then count as gained.
qint64 WritingStatsFileJournal::previousWords(const QString& path) {
  if (!chapterPathParts(path)) return 0;
  if (!QFileInfo::exists(path)) return 0;
  QString error;
  const auto text = readUtf8File(path, &error);
  if (!text) {
    logLine(kTag, QStringLiteral("读旧字数失败（") + path + QStringLiteral("）："), error);
    return 0;
  }
  return countWords(*text);
}

void WritingStatsFileJournal::append(const QString& newText, const QString& path, qint64 previousWords) {
  if (!chapterPathParts(path)) return;
  record(path, countWords(newText), previousWords);
}

void WritingStatsFileJournal::record(const QString& path, qint64 words, qint64 previousWords) {
  // Checked here as well as in append, because the store's signal leads straight to this method.
  const auto parts = chapterPathParts(path);
  if (!parts) return;
  const QDateTime at = nowFrom(clock_);
  Json line = Json::object();
  line["schema"] = 1;
  // Both stamps come from the one clock reading above, so a save at midnight cannot get a day that
  // disagrees with its time.
  line["day"] = toStd(formatDateKey(at));
  line["at"] = toStd(formatLocalIsoWithOffset(at));
  line["path"] = toStd(parts->insidePath);
  line["words"] = words;
  line["prev"] = previousWords >= 1 ? previousWords : 0;
  line["by"] = "unknown";
  const QString failed = QStringLiteral("写流水失败（") + path + QStringLiteral("）：");
  // A journal (or hidden folder) that is a link out of the novel is never
  // written through: the line is skipped.
  if (const MutationResult<QString> inside = checkedNovelFile(parts->projectRoot, layout::writingStatsFile());
      const MutationError* e = inside.errorOrNull()) {
    logLine(kTag, failed, QStringLiteral("流水文件不在小说文件夹里：") + e->message());
    return;
  }
  // One write, so two saves never interleave inside a line.
  if (const auto failure = appendLineDurably(writingStatsPath(parts->projectRoot), dumpJson(line))) {
    logLine(kTag, failed,
            failure->step == DurableWriteFailure::Step::folder ? QStringLiteral("建不了 ") + layout::appFolder() + QStringLiteral(" 文件夹")
                                                               : failure->text());
  }
}

void subscribeWritingStats(ManuscriptStore& store, std::shared_ptr<WritingStatsFileJournal> journal) {
  // One pool of a single thread serves all stores: the lines are written in the order of the
  // saves, and the saving thread does not wait for the disk.
  static QThreadPool* const pool = ownThreadPool(1);
  QObject::connect(&store, &ManuscriptStore::chapterSaved, &store,
                   [journal](const QString& path, qint64 before, qint64 after) {
                     (void)QtConcurrent::run(pool, [journal, path, before, after] { journal->record(path, after, before); });
                   });
}

std::optional<QDate> parseJournalDay(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
  // The pattern checks just the shape: "2024-02-30" passes it and is turned away here, while
  // "2024-2-3" fails the pattern already.
  const QDate date(y, mo, d);
  if (!date.isValid() || date.month() != mo || date.day() != d) return std::nullopt;
  return date;
}

// A line with day "2024-05-01", words 1200 and prev 1000 becomes one entry. Day and words are
// required, a missing prev counts as 0. Blank lines, such as the one after the final line feed,
// are skipped without a log entry.
std::optional<WritingStatsEntry> parseJournalLine(const QString& line) {
  const QString t = trimmed(line);
  if (t.isEmpty()) return std::nullopt;
  QString error;
  const auto json = parseJson(t.toUtf8(), &error);
  if (!json) {
    // A torn last write or a foreign line: skipped, the days around it count.
    logLine(kTag, QStringLiteral("跳过坏行："), error);
    return std::nullopt;
  }
  if (!json->is_object()) return std::nullopt;
  const auto dayIt = json->find("day");
  std::optional<QDate> day;
  if (dayIt != json->end() && dayIt->is_string()) day = parseJournalDay(fromStd(dayIt->get<std::string>()));
  const auto words = numberField(*json, "words");
  if (!day || !words) return std::nullopt;
  return WritingStatsEntry{*day, *words, numberField(*json, "prev").value_or(0)};
}

QMap<QDate, qint64> sumWordsByDay(const QList<WritingStatsEntry>& entries) {
  QMap<QDate, qint64> out;
  for (const WritingStatsEntry& e : entries) {
    // Deleting text does not take words off the day: saves from 1000 to 1200, then to 900, then to
    // 950 give 200 + 0 + 50 = 250. A day with nothing but cuts is still in the map, with 0.
    const qint64 gain = e.words - e.prev;
    out[e.day] += gain < 1 ? 0 : gain;
  }
  return out;
}

WritingStatsReader::WritingStatsReader(LocalClock clock) : clock_(std::move(clock)) {}

QDate WritingStatsReader::today() const { return nowFrom(clock_).date(); }

// The window includes today: 1 day starts today, 30 days start 29 days ago. Days without entries
// are absent from the result, not zero, and an unreadable journal looks the same as none. `trace`
// may be null; it collects the window sizes tried.
QMap<QDate, qint64> WritingStatsReader::readDays(const QString& folder, int days, JournalReadTrace* trace) const {
  if (days < 1) return {};
  const QDate today = this->today();
  // Calendar days, so month ends and clock changes never shift the window.
  const QDate windowStart = today.addDays(-(days - 1));
  const QString journal = writingStatsPath(folder);
  if (!QFileInfo::exists(journal)) return {};
  // The size doubles from 8192 up to 524288, seven reads at most, and the last window is used even
  // if it does not cover all days. Each round parses its window from scratch, so lines seen in a
  // smaller one are not counted twice.
  for (qint64 size = kFirstWindow;; size = std::min(size * 2, kLastWindow)) {
    if (trace) trace->windowSizes.append(size);
    const auto tail = readJournalTail(journal, size);
    if (!tail) return {};
    const WindowParse parsed = parseJournalWindow(tail->text, days, today, windowStart);
    if (parsed.covered || tail->reachedStart || size >= kLastWindow) return sumWordsByDay(parsed.entries);
  }
}

QMap<QDate, qint64> WritingStatsReader::readWorksDays(const QString& worksRoot) const {
  QMap<QDate, qint64> total;
  for (const QString& folder : listWorkFolders(worksRoot)) {
    const auto days = readDays(folder, 30);
    for (auto it = days.begin(); it != days.end(); ++it) total[it.key()] += it.value();
  }
  return total;
}

QMap<QString, qint64> WritingStatsReader::todayWordsPerProject(const QList<Project>& projects) const {
  QMap<QString, qint64> out;
  const QDate today = this->today();
  for (const Project& p : projects) {
    const auto days = readDays(p.directoryPath, 1);
    const qint64 words = days.value(today, 0);
    // Projects without words today are left out, so callers must treat a missing path as zero.
    if (words > 0) out.insert(p.directoryPath, words);
  }
  return out;
}

QStringList listWorkFolders(const QString& worksRoot) {
  QStringList out;
  const QDir root(worksRoot);
  if (!root.exists()) return out;
  for (const QFileInfo& info : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    // Folders with the system's hidden attribute are listed, but names with a leading dot are not
    // works.
    if (info.fileName().startsWith(u'.')) continue;
    out.append(info.filePath());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the first chapter, by number, of at most 1,000 words, and the highest-numbered one if
// all are longer. With 3000, 2500, 200 and 5000 words in chapters 1 to 4 the answer is chapter 3.
std::optional<LastChapterRef> findLastChapter(const QString& novelFolder, const CountedWords& countedWords) {
  const QDir chapters(novelFolder + u'/' + layout::chaptersFolder());
  if (!chapters.exists()) return std::nullopt;
  struct Found {
    qint64 number;
    QString name;
    QString path;
    qint64 size;
  };
  QList<Found> found;
  for (const QFileInfo& info : chapters.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
    const QString name = info.fileName();
    if (!name.toLower().endsWith(QStringLiteral(".md"))) continue;
    const std::optional<qint64> number = layout::chapterNumberOf(name);
    if (!number) continue;
    found.append({*number, name, info.filePath(), info.size()});
  }
  if (found.isEmpty()) return std::nullopt;
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.number < b.number; });
  const Found* pick = &found.last();
  // In chapter order, read only until the answer is known; a file of at
  // most 1,000 bytes cannot hold more than 1,000 words and is not read.
  for (const Found& f : found) {
    if (f.size > 1000) {
      // countedWords may be unset or have no count for this file; then the file is read. One that
      // cannot be read is not skipped but picked, as nothing shows it to be long.
      if (const std::optional<int> counted = countedWords ? countedWords(f.path) : std::nullopt) {
        if (*counted > 1000) continue;
      } else if (const auto text = readUtf8File(f.path); text && countWords(*text) > 1000) {
        continue;
      }
    }
    pick = &f;
    break;
  }
  return LastChapterRef{pick->name, layout::chaptersFolder() + u'/' + pick->name, int(pick->number)};
}

// The update time is part of the key, so figures stored under it stop matching once the project
// changes.
QString makeProjectStatsKey(const Project& project) {
  return pathKey(project.directoryPath) + u'@' + QString::number(project.updatedAt.at.micros());
}

std::optional<Project> findMostRecentProject(const QList<Project>& projects) {
  if (projects.isEmpty()) return std::nullopt;
  const Project* best = &projects.first();
  for (const Project& p : projects)
    if (p.updatedAt.at > best->updatedAt.at) best = &p;
  return *best;
}

}  // namespace pnd
