/*
 * Checks that a durable write either replaces its target or leaves the old content, and that a
 * durable append leaves whole lines even when its process is killed. The write tests swap the
 * rename, sleep and folder sync steps for callbacks, so failures can be forced and the waits and
 * syncs recorded, while the files themselves are real ones under a TempHome. The append test kills
 * a writing child again and again and compares the file with what the child had reported.
 */
#include "core/atomic_write.h"

#include "core_test_util.h"
#include "killed_child.h"
#include "temp_home.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using namespace pnd;
using namespace pnd::test;

namespace {

// QFileInfo::exists follows links and is false for a dangling one, so isSymLink is asked too;
// otherwise a leftover link would pass for an absent file.
bool entryExists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

QByteArray contentOf(const QString& path) { return entryExists(path) ? readAll(path) : QByteArray("<none>"); }

// Null bytes mean the file is to be absent. The folder is then not made either, which leaves that
// work to the writer in the "first write" case.
void put(const QString& path, const char* bytes) {
  if (!bytes) return;
  QDir().mkpath(QFileInfo(path).absolutePath());
  writeAll(path, bytes);
}

}  // namespace

TEST(DurableWrite, ReplacesTheTargetOrLeavesTheOldContent) {
  // Which rename the test makes fail: the temporary file onto the target, or the target onto its
  // backup name.
  enum class Fails { none, replace, backupMove };
  enum class Leftover { none, staleFile, linkOut };
  struct Case {
    const char* what;
    const char* target;  // nullptr: no file
    const char* backup;  // nullptr: no file
    Leftover leftover;
    BackupStep step;
    Fails fails;
    RenameOutcome::Kind kind;
    // 9 is more than the tries in the table, so such a rename fails to the end; 2 with 4 tries
    // lets the third succeed.
    int failCount;  // how many tries of that rename fail
    int tries;
    bool directFallback;
    // Expected.
    bool lands;
    DurableWriteFailure::Step failedStep;
    const char* targetAfter;
    const char* backupAfter;  // "<none>": no backup file
    // Waits in milliseconds. Each is 10 longer than the last, and only a fileSystem failure with
    // tries left is followed by one; K::other ends the attempts at once.
    std::vector<int> waits;
    // One sync follows a rename that lands. Content written in place, by the fallback or on a held
    // target, expects none.
    int folderSyncs;
  };
  using K = RenameOutcome::Kind;
  using S = DurableWriteFailure::Step;
  const Case cases[] = {
      {"first write, folder made", nullptr, nullptr, Leftover::none, BackupStep::linkOrCopy, Fails::none, K::ok, 0, 1,
       false, true, S::replace, "新", "<none>", {}, 1},
      {"old content kept as .bak", "旧", "更旧", Leftover::none, BackupStep::linkOrCopy, Fails::none, K::ok, 0, 1, false,
       true, S::replace, "新", "旧", {}, 1},
      {"no backup asked: the old .bak is left alone", "旧", "更旧", Leftover::none, BackupStep::none, Fails::none, K::ok, 0,
       1, false, true, S::replace, "新", "更旧", {}, 1},
      {"stale temporary file replaced", "旧", nullptr, Leftover::staleFile, BackupStep::linkOrCopy, Fails::none, K::ok, 0,
       1, false, true, S::replace, "新", "旧", {}, 1},
      {"planted link under the temporary name not written through", "旧", nullptr, Leftover::linkOut,
       BackupStep::linkOrCopy, Fails::none, K::ok, 0, 1, false, true, S::replace, "新", "旧", {}, 1},
      {"rename fails: the old file stays, .bak kept", "旧", "更旧", Leftover::none, BackupStep::linkOrCopy, Fails::replace,
       K::fileSystem, 9, 1, false, false, S::replace, "旧", "旧", {}, 0},
      {"rename fails, direct fallback lands the content", "旧", nullptr, Leftover::none, BackupStep::linkOrCopy,
       Fails::replace, K::fileSystem, 9, 1, true, true, S::replace, "新", "旧", {}, 0},
      {"two busy tries, the third lands", "旧", nullptr, Leftover::none, BackupStep::linkOrCopy, Fails::replace,
       K::fileSystem, 2, 4, false, true, S::replace, "新", "旧", {10, 20}, 1},
      {"an error not worth a retry ends at once", "旧", nullptr, Leftover::none, BackupStep::linkOrCopy, Fails::replace,
       K::other, 9, 4, false, false, S::replace, "旧", "旧", {}, 0},
      {"held target: moved four times in vain, written in place", "旧", "更旧", Leftover::none, BackupStep::move,
       Fails::backupMove, K::fileSystem, 9, 4, false, true, S::replace, "新", "更旧", {10, 20, 30, 40}, 0},
      {"backup move refused outright", "旧", "更旧", Leftover::none, BackupStep::move, Fails::backupMove, K::other, 9, 4,
       false, false, S::backup, "旧", "更旧", {}, 0},
      {"final rename fails after the move: the old file moves back", "旧", "更旧", Leftover::none, BackupStep::move,
       Fails::replace, K::fileSystem, 9, 4, false, false, S::replace, "旧", "<none>", {10, 20, 30}, 0},
      {"moved backup, then replaced", "旧", "更旧", Leftover::none, BackupStep::move, Fails::none, K::ok, 0, 4, false, true,
       S::replace, "新", "旧", {}, 1},
      {"link or move: the link keeps the target in place", "旧", "更旧", Leftover::none, BackupStep::linkOrMove,
       Fails::backupMove, K::fileSystem, 9, 4, false, true, S::replace, "新", "旧", {}, 1},
  };
  for (const Case& c : cases) {
    TempHome home;
    // The target of the planted link. Its content must be the same after each case, which shows
    // that the writer did not follow the link.
    const QString outside = home.writeFile(QStringLiteral("outside.txt"), QByteArray("别碰我"));
    const QString path = home.root() + QStringLiteral("/小说/.pendraleth/project.json");
    put(path, c.target);
    put(backupPathOf(path), c.backup);
    // Longer than the new content, so a writer that reused the old file without cutting it would
    // leave a visible tail.
    if (c.leftover == Leftover::staleFile) put(temporaryPathOf(path), "半截旧稿，比新内容长得多得多");
    if (c.leftover == Leftover::linkOut) {
      ASSERT_TRUE(QFile::link(outside, temporaryPathOf(path))) << c.what;
    }

    // Counts down across the calls of one case and is captured by reference, so it must be set
    // afresh for each case.
    int failuresLeft = c.failCount;
    std::vector<int> waits;
    QStringList synced;
    DurableWriteOptions o;
    o.backup = c.step;
    o.tries = c.tries;
    o.directFallback = c.directFallback;
    o.rename = [&](const QString& from, const QString& to) {
      // Only the chosen rename is hit. Others, such as moving the old file back after a failed
      // replace, go to systemRename and really happen.
      const bool hit = (c.fails == Fails::replace && from == temporaryPathOf(path)) ||
                       (c.fails == Fails::backupMove && from == path && to == backupPathOf(path));
      // The count is tested only after a hit, so other renames do not use up failures. With
      // failCount 2 the first two hits fail and the third falls through.
      if (hit && failuresLeft-- > 0) return RenameOutcome{c.kind, QStringLiteral("文件被占用")};
      return systemRename(from, to);
    };
    // Records the wait instead of sleeping, so the retry cases take no real time.
    o.sleep = [&](std::chrono::milliseconds ms) { waits.push_back(int(ms.count())); };
    o.syncFolder = [&](const QString& folder) { synced.append(folder); };

    const auto failure = writeFileDurably(path, QByteArray("新"), o);
    // An empty result means success, hence the negation.
    EXPECT_EQ(!failure, c.lands) << c.what;
    if (failure && !c.lands) {
      EXPECT_EQ(failure->step, c.failedStep) << c.what;
      EXPECT_EQ(failure->reason, QStringLiteral("文件被占用")) << c.what;
    }
    EXPECT_EQ(contentOf(path), QByteArray(c.targetAfter)) << c.what;
    EXPECT_EQ(contentOf(backupPathOf(path)), QByteArray(c.backupAfter)) << c.what;
    // Neither temporary name may be left behind, whether the write landed or failed; the backup
    // has a temporary name of its own.
    EXPECT_FALSE(entryExists(temporaryPathOf(path))) << c.what;
    EXPECT_FALSE(entryExists(temporaryPathOf(backupPathOf(path)))) << c.what;
    EXPECT_EQ(readAll(outside), QByteArray("别碰我")) << c.what;
    EXPECT_EQ(waits, c.waits) << c.what;
    EXPECT_EQ(synced.size(), c.folderSyncs) << c.what;
    for (const QString& f : synced) EXPECT_EQ(f, QFileInfo(path).absolutePath()) << c.what;
  }
}

// A caller may choose the temporary name. Neither that name nor the standard one may remain, and
// BackupStep::none makes no .bak.
TEST(DurableWrite, OwnTemporaryNameAndRefusedPaths) {
  TempHome home;
  const QString path = home.root() + QStringLiteral("/小说/.pendraleth/session.json");
  DurableWriteOptions o;
  o.backup = BackupStep::none;
  o.temporaryPath = path + QStringLiteral(".7.tmp");
  ASSERT_FALSE(writeFileDurably(path, QByteArray("{}"), o));
  EXPECT_EQ(readAll(path), QByteArray("{}"));
  EXPECT_FALSE(entryExists(o.temporaryPath));
  EXPECT_FALSE(entryExists(temporaryPathOf(path)));
  EXPECT_FALSE(entryExists(backupPathOf(path)));

  // A folder that cannot be made, a NUL in the path: nothing is written.
  const QString blocker = home.writeFile(QStringLiteral("blocker"), QByteArray("x"));
  // blocker is a plain file, so no folder can be made below it and the write stops at the folder
  // step.
  const auto noFolder = writeFileDurably(blocker + QStringLiteral("/sub/a.json"), QByteArray("{}"));
  ASSERT_TRUE(noFolder);
  EXPECT_EQ(noFolder->step, DurableWriteFailure::Step::folder);
  // Taken as a C string, this path would end at the NUL and name "/a", so the last check makes
  // sure no such file appeared.
  const auto nul = writeFileDurably(home.root() + QStringLiteral("/a") + QChar(0) + QStringLiteral("b"), QByteArray("x"));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->step, DurableWriteFailure::Step::writeTemporary);
  EXPECT_FALSE(entryExists(home.root() + QStringLiteral("/a")));
}

TEST(DurableWrite, FallbackIsLoggedUnderTheCallersTag) {
  TempHome home;
  LogCapture log;
  const QString path = home.root() + QStringLiteral("/settings.json");
  DurableWriteOptions o;
  o.directFallback = true;
  o.logTag = QStringLiteral("SettingsService: ");
  // Each rename fails, so the content can only land through the direct fallback.
  o.rename = [](const QString&, const QString&) { return RenameOutcome{RenameOutcome::Kind::fileSystem, QStringLiteral("忙")}; };
  ASSERT_FALSE(writeFileDurably(path, QByteArray("{\"a\":1}"), o));
  EXPECT_EQ(readAll(path), QByteArray("{\"a\":1}"));
  // The logged line is the caller's tag, the message, the path and then the reason given by the
  // rename.
  EXPECT_TRUE(log.contains(QStringLiteral("SettingsService: 原子写失败，回退到直接写 — ") + path + QStringLiteral(": 忙")));
}

// With false the file is copied and stays where it is; with true it is moved away. Two copies
// under one label must get different names, and without a label the name carries .corrupt-.
TEST(DurableWrite, KeptAsideCopiesAreNumberedAndNeverReplaceEachOther) {
  TempHome home;
  const QString path = home.writeFile(QStringLiteral("recent_projects.json"), QByteArray("[\"/a\"]"));
  const auto first = keepFileAside(path, false, QStringLiteral("older"));
  const auto second = keepFileAside(path, false, QStringLiteral("older"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(QFileInfo(*first).fileName().startsWith(QStringLiteral("recent_projects.json.older-")));
  EXPECT_EQ(readAll(*second), QByteArray("[\"/a\"]"));
  EXPECT_EQ(readAll(path), QByteArray("[\"/a\"]"));
  const auto moved = keepFileAside(path, true);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_TRUE(QFileInfo(*moved).fileName().contains(QStringLiteral(".corrupt-")));
}

namespace {

// Line n: its number and a body whose length and letter follow from n (up
// to 90 KB, so a kill often comes in the middle of one), so a cut or mixed
// line never reads as a whole one.
QByteArray journalLine(int n) {
  return QByteArray::number(n) + ' ' + QByteArray((n * 7919) % 90000 + 1, char('a' + n % 26));
}

// The child: appends numbered lines and reports each that has landed, until
// the parent kills it.
[[noreturn]] void appendUntilKilled(const QString& path, int reportFd) {
  reportChildReady(reportFd);
  for (int n = 1; n < 100000; ++n) {
    // ::_exit ends the child without running exit handlers. Ending in this way also fails the
    // parent's check that the child was killed by a signal.
    if (appendLineDurably(path, journalLine(n))) ::_exit(3);
    // Reported only after the append has returned, so the file can be one line ahead of the report
    // but must not be behind it.
    reportLanded(reportFd, n);
  }
  ::_exit(0);
}

}  // namespace

TEST(DurableAppend, AKilledWriterLeavesWholeLinesBeforeItsLast) {
  TempHome home;
  auto* random = QRandomGenerator::global();
  // The loop stops after 200 kills or six seconds, whichever comes first; the check at the end
  // still asks for at least 50.
  QDeadlineTimer budget(6000);
  int kills = 0;
  while (kills < 200 && !budget.hasExpired()) {
    const QString path = home.root() + QStringLiteral("/journals/%1/runs.jsonl").arg(kills);
    const KilledChild child = killChildMidWrite([&](int fd) { appendUntilKilled(path, fd); }, random->bounded(0, 3000));
    ASSERT_TRUE(child.started);
    ASSERT_TRUE(child.signalled) << "the child ended on its own";
    ++kills;
    // After the last line feed: nothing, or the start of the line the kill
    // came in.
    const QList<QByteArray> parts = readAll(path).split('\n');
    // The bodies hold no line feed, so splitting gives one part more than there are whole lines.
    // The last part is empty when the file ends in a line feed.
    const int whole = int(parts.size()) - 1;
    for (int i = 0; i < whole; ++i) ASSERT_EQ(parts[i], journalLine(i + 1)) << "kill " << kills << ", line " << i + 1;
    // Every line reported as landed is there; the one after it may be too.
    const int landed = std::max(child.lastLanded, 0);
    EXPECT_GE(whole, landed) << "kill " << kills;
    EXPECT_LE(whole, landed + 1) << "kill " << kills;
    // An empty last part passes too, since any line starts with an empty text.
    EXPECT_TRUE(journalLine(whole + 1).startsWith(parts.last())) << "kill " << kills;
  }
  EXPECT_GE(kills, 50);
  RecordProperty("kills", kills);
}

TEST(DurableAppend, EndsLinesCreatesFilesAndHonoursItsRefusals) {
  TempHome home;
  const QString outside = home.writeFile(QStringLiteral("outside.txt"), QByteArray("别碰我"));
  const QString link = home.root() + QStringLiteral("/logs/link.jsonl");
  QDir().mkpath(home.root() + QStringLiteral("/logs"));
  ASSERT_TRUE(QFile::link(outside, link));
  // Each case names its options: GCC's optimiser takes an empty brace in
  // this table for a callback it may copy uninitialised.
  const AppendOptions plain;
  AppendOptions refuseLink;
  refuseLink.refuseLink = true;
  AppendOptions newOnly;
  newOnly.newFileOnly = true;
  struct Case {
    const char* what;
    QString path;
    const char* before;  // nullptr: no file
    QByteArray line;
    AppendOptions options;
    bool lands;
    QByteArray after;
  } cases[] = {
      {"a missing file and its folder", home.root() + QStringLiteral("/new/a.jsonl"), nullptr, "{\"a\":1}", plain, true,
       "{\"a\":1}\n"},
      {"a line feed given is not doubled", home.root() + QStringLiteral("/b.jsonl"), "1\n", "2\n", plain, true, "1\n2\n"},
      {"a link refused", link, nullptr, "x", refuseLink, false, "别碰我"},
      {"a record of its own refuses a taken name", home.root() + QStringLiteral("/c.log"), "旧", "新", newOnly, false, "旧"},
  };
  for (const Case& c : cases) {
    // The link case has a null before, so nothing is written through the link while setting up.
    put(c.path, c.before);
    const auto failure = appendLineDurably(c.path, c.line, c.options);
    EXPECT_EQ(!failure, c.lands) << c.what;
    if (failure) {
      EXPECT_EQ(failure->step, DurableWriteFailure::Step::append) << c.what;
    }
    // For the refused link this reads through to outside.txt, so the comparison shows that the
    // file behind the link is unchanged.
    EXPECT_EQ(readAll(c.path), c.after) << c.what;
  }
}
