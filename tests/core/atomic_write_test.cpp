#include "core/atomic_write.h"

#include "core_test_util.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <vector>

using namespace pnd;
using namespace pnd::test;

namespace {

bool entryExists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

QByteArray contentOf(const QString& path) { return entryExists(path) ? readAll(path) : QByteArray("<none>"); }

void put(const QString& path, const char* bytes) {
  if (!bytes) return;
  QDir().mkpath(QFileInfo(path).absolutePath());
  writeAll(path, bytes);
}

}  // namespace

TEST(DurableWrite, ReplacesTheTargetOrLeavesTheOldContent) {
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
    int failCount;  // how many tries of that rename fail
    int tries;
    bool directFallback;
    // Expected.
    bool lands;
    DurableWriteFailure::Step failedStep;
    const char* targetAfter;
    const char* backupAfter;  // "<none>": no backup file
    std::vector<int> waits;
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
    const QString outside = home.writeFile(QStringLiteral("outside.txt"), QByteArray("别碰我"));
    const QString path = home.root() + QStringLiteral("/小说/.pendraleth/project.json");
    put(path, c.target);
    put(backupPathOf(path), c.backup);
    if (c.leftover == Leftover::staleFile) put(temporaryPathOf(path), "半截旧稿，比新内容长得多得多");
    if (c.leftover == Leftover::linkOut) {
      ASSERT_TRUE(QFile::link(outside, temporaryPathOf(path))) << c.what;
    }

    int failuresLeft = c.failCount;
    std::vector<int> waits;
    QStringList synced;
    DurableWriteOptions o;
    o.backup = c.step;
    o.tries = c.tries;
    o.directFallback = c.directFallback;
    o.rename = [&](const QString& from, const QString& to) {
      const bool hit = (c.fails == Fails::replace && from == temporaryPathOf(path)) ||
                       (c.fails == Fails::backupMove && from == path && to == backupPathOf(path));
      if (hit && failuresLeft-- > 0) return RenameOutcome{c.kind, QStringLiteral("文件被占用")};
      return systemRename(from, to);
    };
    o.sleep = [&](std::chrono::milliseconds ms) { waits.push_back(int(ms.count())); };
    o.syncFolder = [&](const QString& folder) { synced.append(folder); };

    const auto failure = writeFileDurably(path, QByteArray("新"), o);
    EXPECT_EQ(!failure, c.lands) << c.what;
    if (failure && !c.lands) {
      EXPECT_EQ(failure->step, c.failedStep) << c.what;
      EXPECT_EQ(failure->reason, QStringLiteral("文件被占用")) << c.what;
    }
    EXPECT_EQ(contentOf(path), QByteArray(c.targetAfter)) << c.what;
    EXPECT_EQ(contentOf(backupPathOf(path)), QByteArray(c.backupAfter)) << c.what;
    EXPECT_FALSE(entryExists(temporaryPathOf(path))) << c.what;
    EXPECT_FALSE(entryExists(temporaryPathOf(backupPathOf(path)))) << c.what;
    EXPECT_EQ(readAll(outside), QByteArray("别碰我")) << c.what;
    EXPECT_EQ(waits, c.waits) << c.what;
    EXPECT_EQ(synced.size(), c.folderSyncs) << c.what;
    for (const QString& f : synced) EXPECT_EQ(f, QFileInfo(path).absolutePath()) << c.what;
  }
}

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
  const auto noFolder = writeFileDurably(blocker + QStringLiteral("/sub/a.json"), QByteArray("{}"));
  ASSERT_TRUE(noFolder);
  EXPECT_EQ(noFolder->step, DurableWriteFailure::Step::folder);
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
  o.rename = [](const QString&, const QString&) { return RenameOutcome{RenameOutcome::Kind::fileSystem, QStringLiteral("忙")}; };
  ASSERT_FALSE(writeFileDurably(path, QByteArray("{\"a\":1}"), o));
  EXPECT_EQ(readAll(path), QByteArray("{\"a\":1}"));
  EXPECT_TRUE(log.contains(QStringLiteral("SettingsService: 原子写失败，回退到直接写 — ") + path + QStringLiteral(": 忙")));
}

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
