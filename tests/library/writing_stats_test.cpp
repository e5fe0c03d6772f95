/*
 * Checks the journal of words written per day, from a single line up to totals over several
 * novels, and the choice of the chapter to go on with. Parsing and summing are tested on plain
 * values. The writing side is driven by real saves through a ManuscriptStore, and the reading side
 * mostly by journals the fixture writes by hand. Both sides meet in the file at
 * `writingStatsPath(folder)`, so they have to agree on its line format. Time comes from a clock
 * passed in, which lets the tests set the day and its boundary exactly.
 */
#include "library/writing_stats.h"
#include "core/text_measures.h"
#include "projects/store/atomic_file_store.h"
#include "writing/manuscript_store.h"

#include "log_capture.h"
#include "qt_wait.h"
#include "store_world.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// One journal line in the program's format. `arg(day)` fills both places marked %1, so `day` and
// `at` cannot disagree. What counts for the day is `words` minus `prev`.
QString dayLine(const QString& day, qint64 words, qint64 prev) {
  return QStringLiteral(R"({"schema":1,"day":"%1","at":"%1T10:00:00+08:00","path":"章节内容/第1章.md","words":%2,"prev":%3,"by":"unknown"})")
      .arg(day)
      .arg(words)
      .arg(prev);
}

// Gives the tests a temporary home with novels under the works root, journals with chosen lines,
// and a clock that stands still.
class StatsWorld : public ::testing::Test {
 protected:
  QString novel(const QString& name) const { return home.documents() + QStringLiteral("/Pendraleth/") + name; }
  // Opening for writing empties the file, so a second call for the same novel replaces its
  // journal. The last line gets its newline too, as a finished line would.
  void writeJournal(const QString& folder, const QStringList& lines) const {
    QDir().mkpath(folder + QStringLiteral("/.pendraleth"));
    QFile f(writingStatsPath(folder));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((lines.join(u'\n') + u'\n').toUtf8());
  }
  // A time without an offset is read as local time, and the copy in the lambda makes repeated
  // calls give the same moment.
  LocalClock at(const QString& iso) const {
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    return [t] { return t; };
  }
  test::TempHome home;
};

}  // namespace

TEST(WritingStatsLines, ParsesDaysNumbersAndRefusesForeignLines) {
  struct Case {
    QString line;
    std::optional<WritingStatsEntry> expected;
  };
  const QDate d(2026, 2, 28);
  // A line needs a real date in full yyyy-MM-dd form and a word count; a missing `prev` counts as
  // 0. Numbers may come as strings, and fractions are cut off, so 12.9 and 2.5 become 12 and 2.
  // Surrounding blanks and a carriage return do no harm. 30 February, month 13, one-digit months,
  // an array and a torn line give no entry.
  const Case cases[] = {
      {dayLine(QStringLiteral("2026-02-28"), 120, 20), WritingStatsEntry{d, 120, 20}},
      {QStringLiteral(R"({"day":"2026-02-28","words":"15"})"), WritingStatsEntry{d, 15, 0}},
      {QStringLiteral(R"({"day":"2026-02-28","words":12.9,"prev":2.5})"), WritingStatsEntry{d, 12, 2}},
      {QStringLiteral("  ") + dayLine(QStringLiteral("2026-02-28"), 1, 0) + QStringLiteral("\r"), WritingStatsEntry{d, 1, 0}},
      {QStringLiteral(R"({"day":"2026-02-30","words":5})"), std::nullopt},
      {QStringLiteral(R"({"day":"2026-13-01","words":5})"), std::nullopt},
      {QStringLiteral(R"({"day":"2026-2-1","words":5})"), std::nullopt},
      {QStringLiteral(R"({"day":"2026-02-28"})"), std::nullopt},
      {QStringLiteral(R"([1,2])"), std::nullopt},
      {QStringLiteral(R"({"day":"2026-02-28","wor)"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseJournalLine(c.line), c.expected) << c.line.toStdString();
}

TEST(WritingStatsLines, GainsPerDayNeverGoNegative) {
  const QDate a(2026, 1, 1), b(2026, 1, 2);
  // Each line is clamped by itself before the sum: for the first day 100, then 80 - 100 counted as
  // 0, then 130 - 80 = 50, which makes 150. Clamping the sum instead would give 130. The second
  // day only lost words, yet it stays in the result with 0.
  const auto sums = sumWordsByDay({{a, 100, 0}, {a, 80, 100}, {a, 130, 80}, {b, 10, 50}});
  EXPECT_EQ(sums.value(a), 150);
  ASSERT_TRUE(sums.contains(b));
  EXPECT_EQ(sums.value(b), 0);
}

// The writer's own saves of chapters are the journal's lines; a program's
// text (an AI edit, a restore) is no writing of the day, a note is not a
// chapter, and a refused path lands nothing.
TEST(WritingStatsJournal, EveryChapterSaveOfTheWriterIsOneLine) {
  test::StoreWorld w;
  const QString folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  const QString chapter = folder + QStringLiteral("/章节内容/第1章.md");
  const QString original = QString::fromUtf8(test::readAt(chapter));
  // The count before any save is needed later, as the `prev` of the first journal line.
  const qint64 first = countWords(original);
  // The document is looked up by its id below, so the index has to know the chapter first.
  ASSERT_TRUE(test::runTask(w.s().documents.refreshIndex(folder, QStringLiteral("p1"))).isSuccess());
  const ProjectDocument doc =
      *test::runTask(w.s().documents.getDocument(documentIdFor(QStringLiteral("p1"), QStringLiteral("章节内容/第1章.md"))))
           .value();
  ManuscriptStore store(&w.s().documents, nullptr);
  const QDateTime t = QDateTime::fromString(QStringLiteral("2026-03-07T09:05:00"), Qt::ISODate);
  // The journal is subscribed before the first save, since it learns of saves through the store.
  subscribeWritingStats(store, std::make_shared<WritingStatsFileJournal>([t] { return t; }));
  const auto save = [&](const QString& baseline, const QString& text) {
    return test::runTask(store.saveEdit(doc, baseline, text)).kind;
  };
  const auto land = [&](const QString& rel, const QString& text) {
    return test::runTask(store.writeProgramText({folder, rel, text, QStringLiteral("测试"), std::nullopt, std::nullopt}));
  };
  ASSERT_EQ(save(original, QStringLiteral("一二三")), ChapterWriteOutcome::Kind::written);
  // The second save starts from the text the first one left, which is why its line carries 3 as
  // `prev`.
  ASSERT_EQ(save(QStringLiteral("一二三"), QStringLiteral("一二三四五")), ChapterWriteOutcome::Kind::written);
  // This lands in the very chapter the journal follows, so a missing third line shows that the
  // kind of write decides and not the path alone.
  ASSERT_TRUE(land(QStringLiteral("章节内容/第1章.md"), QStringLiteral("一二三四五六七八九十")).isSuccess());
  ASSERT_TRUE(land(QStringLiteral("小说资料/设定.md"), QStringLiteral("不记")).isSuccess());
  EXPECT_TRUE(land(QStringLiteral("../外面/第9章.md"), QStringLiteral("不写")).isFailure());

  const auto lines = [&] {
    QFile f(writingStatsPath(folder));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
  };
  // A save's result says nothing about the journal, so the lines are waited for instead of read at
  // once.
  ASSERT_TRUE(test::waitUntil([&] { return lines().size() == 2; })) << lines().join(u'\n').toStdString();
  const QStringList got = lines();
  EXPECT_TRUE(got[0].startsWith(QStringLiteral(R"({"schema":1,"day":"2026-03-07","at":"2026-03-07T09:05:00)")));
  EXPECT_TRUE(got[0].endsWith(QStringLiteral(R"("path":"章节内容/第1章.md","words":3,"prev":%1,"by":"unknown"})").arg(first)));
  EXPECT_TRUE(got[1].contains(QStringLiteral(R"("words":5,"prev":3)")));
  // The reader's clock stands an hour after the saves, still on the same day.
  WritingStatsReader reader([t] { return t.addSecs(3600); });
  // The first save gains 3 - `first`, or 0 if the original text was longer, and the second gains 5
  // - 3 = 2.
  EXPECT_EQ(reader.readDays(folder, 1).value(QDate(2026, 3, 7)), qMax<qint64>(0, 3 - first) + 2);
}

// A journal, or the hidden folder holding it, that is a link out of the
// novel (a copied novel, a planted link) gets no line: the save still lands,
// the line is skipped and logged, the file outside stays as it was.
TEST_F(StatsWorld, ALinkOutOfTheNovelGetsNoLine) {
  enum class Planted { journal, hiddenFolder };
  for (const Planted planted : {Planted::journal, Planted::hiddenFolder}) {
    const QString folder = novel(planted == Planted::journal ? QStringLiteral("长夜") : QStringLiteral("短昼"));
    const QString outside = home.root() + (planted == Planted::journal ? QStringLiteral("/外面/别人的.jsonl")
                                                                        : QStringLiteral("/外面2/writing_stats.jsonl"));
    QDir().mkpath(QFileInfo(outside).absolutePath());
    {
      // The inner block closes the file, so its content is on disk before the journal is asked to
      // write.
      QFile f(outside);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("别人的内容\n");
    }
    QDir().mkpath(folder + QStringLiteral("/章节内容"));
    if (planted == Planted::journal) {
      QDir().mkpath(folder + QStringLiteral("/.pendraleth"));
      ASSERT_TRUE(QFile::link(outside, writingStatsPath(folder)));
    } else {
      // Here the journal's own path is no link; its parent folder is. Looking at the last part of
      // the path alone would miss this case.
      ASSERT_TRUE(QFile::link(QFileInfo(outside).absolutePath(), folder + QStringLiteral("/.pendraleth")));
    }
    WritingStatsFileJournal journal(at(QStringLiteral("2026-03-07T09:05:00")));
    test::LogCapture log;
    const QString chapter = folder + QStringLiteral("/章节内容/第1章.md");
    // The journal is called directly, without a store, so the outcome can be read from the outside
    // file and the log right after it.
    journal.record(chapter, 3, 0);
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("别人的内容\n")) << int(planted);
    EXPECT_TRUE(log.contains(QStringLiteral("写流水失败（") + chapter)) << int(planted);
  }
}

TEST_F(StatsWorld, DaysCrossMonthEndsAndTheLocalDayBoundary) {
  const QString folder = novel(QStringLiteral("长夜"));
  writeJournal(folder, {dayLine(QStringLiteral("2026-01-31"), 500, 0), dayLine(QStringLiteral("2026-02-01"), 300, 0),
                        dayLine(QStringLiteral("2026-03-01"), 200, 0), dayLine(QStringLiteral("2026-03-02"), 90, 0),
                        dayLine(QStringLiteral("2026-03-03"), 7, 0)});
  // Just before midnight on 2 March: 3 March lies in the future and is left out.
  WritingStatsReader late(at(QStringLiteral("2026-03-02T23:59:59")));
  // The window counts today as its first day: 2 March and the 29 days before it reach back to 1
  // February. 31 January falls just outside, although its line is in the journal.
  const auto thirty = late.readDays(folder, 30);
  EXPECT_EQ(thirty.value(QDate(2026, 3, 2)), 90);
  EXPECT_EQ(thirty.value(QDate(2026, 3, 1)), 200);
  EXPECT_EQ(thirty.value(QDate(2026, 2, 1)), 300);  // 30 calendar days back from 2 March
  EXPECT_FALSE(thirty.contains(QDate(2026, 1, 31)));
  EXPECT_FALSE(thirty.contains(QDate(2026, 3, 3)));
  // One second later the day is 3 March.
  WritingStatsReader next(at(QStringLiteral("2026-03-03T00:00:00")));
  EXPECT_EQ(next.readDays(folder, 1).value(QDate(2026, 3, 3)), 7);
  // Asking for no days gives an empty result, even with a line for today in the file.
  EXPECT_TRUE(next.readDays(folder, 0).isEmpty());
}

TEST_F(StatsWorld, ATornOrForeignLineIsSkippedAndTheDaysAfterItStillCount) {
  const QString folder = novel(QStringLiteral("长夜"));
  // The torn line names the same day as the good line before it, so a total of exactly 100 shows
  // that it adds nothing and takes nothing away.
  writeJournal(folder, {dayLine(QStringLiteral("2026-03-01"), 100, 0), QStringLiteral(R"({"schema":1,"day":"2026-03-01","wo)"),
                        QStringLiteral("not json at all"), dayLine(QStringLiteral("2026-03-02"), 40, 0)});
  test::LogCapture log;
  WritingStatsReader reader(at(QStringLiteral("2026-03-02T12:00:00")));
  const auto days = reader.readDays(folder, 2);
  EXPECT_EQ(days.value(QDate(2026, 3, 1)), 100);
  EXPECT_EQ(days.value(QDate(2026, 3, 2)), 40);
  EXPECT_TRUE(log.contains(QStringLiteral("[writing-stats] 跳过坏行：")));
}

TEST_F(StatsWorld, ReadsOnlyTailWindowsOfALongJournal) {
  const QString folder = novel(QStringLiteral("长夜"));
  QStringList lines;
  // A year of old saves, then today's.
  for (int i = 0; i < 20000; ++i) lines.append(dayLine(QStringLiteral("2025-01-01"), 10, 0));
  lines.append(dayLine(QStringLiteral("2026-03-02"), 42, 0));
  writeJournal(folder, lines);
  WritingStatsReader reader(at(QStringLiteral("2026-03-02T12:00:00")));
  JournalReadTrace trace;
  EXPECT_EQ(reader.readDays(folder, 1, &trace).value(QDate(2026, 3, 2)), 42);
  // One window of 8,192 bytes holds today's line and dozens of older ones before it. Reaching an
  // earlier day is enough to know that today is complete, so no second read follows.
  EXPECT_EQ(trace.windowSizes, QList<qint64>{8192});
  // Thirty days that are not all there: the window grows, never past 512 KiB.
  JournalReadTrace grown;
  reader.readDays(folder, 30, &grown);
  EXPECT_EQ(grown.windowSizes.first(), 8192);
  EXPECT_LE(grown.windowSizes.last(), 524288);
}

TEST_F(StatsWorld, WorksDaysAndTodayPerNovelAddUpEveryFolder) {
  writeJournal(novel(QStringLiteral("甲")), {dayLine(QStringLiteral("2026-03-02"), 300, 0)});
  writeJournal(novel(QStringLiteral("乙")), {dayLine(QStringLiteral("2026-03-02"), 700, 0)});
  // The novel in the recycle bin has words for the same day, so a total that took it in would be
  // 1999 and not 1000.
  writeJournal(novel(QStringLiteral(".回收站/丙")), {dayLine(QStringLiteral("2026-03-02"), 999, 0)});
  WritingStatsReader reader(at(QStringLiteral("2026-03-02T12:00:00")));
  const QString root = home.documents() + QStringLiteral("/Pendraleth");
  // The expected order follows the code points of the names, where 乙 comes before 甲.
  EXPECT_EQ(listWorkFolders(root), QStringList({novel(QStringLiteral("乙")), novel(QStringLiteral("甲"))}));
  EXPECT_EQ(reader.readWorksDays(root).value(QDate(2026, 3, 2)), 1000);
  Project a, b;
  a.directoryPath = novel(QStringLiteral("甲"));
  // This project's folder was not created. It is left out of the result instead of being listed
  // with 0, hence the size of 1.
  b.directoryPath = novel(QStringLiteral("丁"));
  const auto today = reader.todayWordsPerProject({a, b});
  EXPECT_EQ(today.size(), 1);
  EXPECT_EQ(today.value(a.directoryPath), 300);
  EXPECT_TRUE(reader.readWorksDays(root + QStringLiteral("/无")).isEmpty());
}

TEST_F(StatsWorld, TheChapterToResume) {
  const QString folder = novel(QStringLiteral("长夜"));
  EXPECT_FALSE(findLastChapter(folder).has_value());
  // 1,200 characters are enough for a chapter to count as written; the short texts below are not.
  const QString full(1200, u'字');
  home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/章节内容/第1章.md"), full.toUtf8());
  home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/章节内容/第 10 章.md"), full.toUtf8());
  home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/章节内容/序章.md"), "短");
  home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/章节内容/第2章.txt"), "短");
  // Both numbered .md chapters are full, so the choice falls back to the one with the highest
  // number. The two short files do not count as unfinished chapters: 序章 has no number and 第2章 is a
  // .txt file. The blanks in 第 10 章 do not hide its number.
  const auto last = findLastChapter(folder);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->fileName, QStringLiteral("第 10 章.md"));
  EXPECT_EQ(last->relativePath, QStringLiteral("章节内容/第 10 章.md"));
  EXPECT_EQ(last->chapterNumber, 10);
  // An unfinished chapter wins over a full one with a higher number, and the extension may be in
  // capitals.
  home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/章节内容/第3章.MD"), "刚开头");
  EXPECT_EQ(findLastChapter(folder)->chapterNumber, 3);

  // Counts the index still vouches for stand in for reading; a chapter it
  // knows nothing of is read.
  const QString chapters = folder + QStringLiteral("/章节内容/");
  const auto counted = [&](std::initializer_list<std::pair<const char*, int>> known) {
    // The pairs are copied into a QList because the array behind an initializer_list ends with the
    // call, while the returned function is used after it.
    return [known = QList<std::pair<const char*, int>>(known), chapters](const QString& path) -> std::optional<int> {
      for (const auto& [name, words] : known)
        if (path == chapters + QString::fromUtf8(name)) return words;
      return std::nullopt;
    };
  };
  // The given count is believed over the file: 第1章 holds 1,200 characters on disk, but a count of
  // 10 makes it the unfinished one. With 5000 it is full again, and 第3章, which has no count, is
  // read and found short. A count for 序章 changes nothing, as it has no chapter number.
  EXPECT_EQ(findLastChapter(folder, counted({{"第1章.md", 10}}))->chapterNumber, 1);
  EXPECT_EQ(findLastChapter(folder, counted({{"第1章.md", 5000}}))->chapterNumber, 3);
  EXPECT_EQ(findLastChapter(folder, counted({{"序章.md", 10}}))->chapterNumber, 3);
  // A dot at the very start does not begin an extension, and of several dots the last one decides.
  EXPECT_EQ(stripExtension(QStringLiteral(".hidden")), QStringLiteral(".hidden"));
  EXPECT_EQ(stripExtension(QStringLiteral("a.b.md")), QStringLiteral("a.b"));
}
