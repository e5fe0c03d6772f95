/*
 * Exercises AtomicFileStore, which writes new content to a .tmp neighbour, renames it into place
 * and keeps the previous content as .bak. Some tests pass in their own rename and sleep functions
 * to make one step fail and to record the retry waits, then look at the target, the backup and the
 * temporary file. Others cover decoding and the fallback to the backup. The last part kills forked
 * children while they save numbered chapter versions, and checks that what remains is one whole
 * version.
 */
#include "projects/store/atomic_file_store.h"

#include "projects/store/store_errors.h"

#include "killed_child.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace pnd;
using namespace std::chrono_literals;

namespace {

// The marker keeps a file that cannot be opened apart from an empty one.
QString textOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
  return QString::fromUtf8(f.readAll());
}

// QFileInfo::exists follows links, so a link to nothing would count as absent without the second
// check.
bool exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// A rename that fails with a file-system error whenever `failWhen` says so,
// and records the waits between tries.
struct FaultyRename {
  // It sees both paths, so a test can pick one step: target to .bak, or .tmp to target. It must be
  // set before the first write, since calling an empty std::function throws.
  std::function<bool(const QString& from, const QString& to)> failWhen;
  // Decides whether the store tries again: a fileSystem failure is retried, other is final.
  RenameOutcome::Kind kind = RenameOutcome::Kind::fileSystem;
  std::atomic<int> failures{0};
};

// The store holds references to fault and waits, so both must be declared before it and outlive
// it.
AtomicFileStore storeWith(FaultyRename& fault, std::vector<int>& waits) {
  AtomicFileStore::Options o;
  o.rename = [&fault](const QString& from, const QString& to) {
    if (fault.failWhen(from, to)) {
      ++fault.failures;
      return RenameOutcome{fault.kind, QStringLiteral("文件被占用")};
    }
    return systemRename(from, to);
  };
  // Notes the wait instead of taking it, so retries cost no time.
  o.sleep = [&waits](std::chrono::milliseconds ms) { waits.push_back(int(ms.count())); };
  o.linkBackup = false;  // the old file moves away, as on file systems without links
  return AtomicFileStore(o);
}

}  // namespace

TEST(AtomicFileStore, WritesKeepThePreviousContentAsBackup) {
  test::TempHome home;
  AtomicFileStore store;
  const QString p = home.root() + QStringLiteral("/新小说/章节内容/深/第1章.md");
  // None of the folders in this path exist yet; the write has to create them.
  ASSERT_TRUE(test::runTask(store.writeText(p, QStringLiteral("甲\r\n"))).isSuccess());
  EXPECT_EQ(textOf(p), QStringLiteral("甲\r\n"));  // line endings as given
  // The first write had no previous content, so there is nothing to back up.
  EXPECT_FALSE(exists(p + ".bak"));
  EXPECT_FALSE(exists(p + ".tmp"));

  for (const char* next : {"乙", "丙"}) {
    // The backup trails by exactly one write: after 乙 it holds 甲, after 丙 it holds 乙.
    const QString before = textOf(p);
    ASSERT_TRUE(test::runTask(store.writeText(p, QString::fromUtf8(next))).isSuccess());
    EXPECT_EQ(textOf(p), QString::fromUtf8(next));
    EXPECT_EQ(textOf(p + ".bak"), before);
    EXPECT_FALSE(exists(p + ".tmp"));
  }
  // No byte-order mark, bytes exactly as UTF-8.
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("\xE4\xB8\x99"));
}

TEST(AtomicFileStore, RefusesNulInThePathAndTouchesNothing) {
  test::TempHome home;
  AtomicFileStore store;
  // A system call would take the path to end at the NUL, so an unchecked write could create "/a";
  // the last line looks for that.
  const QString p = home.root() + QStringLiteral("/a") + QChar(0) + QStringLiteral("b/x.md");
  for (const VoidResult& r : {test::runTask(store.writeText(p, QStringLiteral("x"))),
                              test::runTask(store.writeBytes(p, QByteArray("x"))), store.writeTextNow(p, QStringLiteral("x"))}) {
    ASSERT_TRUE(r.isFailure());
    EXPECT_EQ(r.errorOrNull()->message(), QStringLiteral("NUL segment is not supported"));
    EXPECT_TRUE(hasCode(*r.errorOrNull(), kInvalidArgumentCode));
  }
  EXPECT_FALSE(exists(home.root() + QStringLiteral("/a")));
}

TEST(AtomicFileStore, ReaderFallsBackToTheBackup) {
  test::TempHome home;
  AtomicFileStore store;
  const QString p = home.root() + QStringLiteral("/project.json");
  const auto startsWithBrace = [](const QString& t) { return t.trimmed().startsWith(u'{'); };
  struct Case {
    const char* main;    // nullptr: no file
    const char* backup;  // nullptr: no file
    bool validate;
    const char* expected;  // nullptr: nothing
  };
  const Case cases[] = {
      {"{\"a\":1}", "{\"b\":2}", true, "{\"a\":1}"},
      {nullptr, "{\"b\":2}", true, "{\"b\":2}"},
      {nullptr, nullptr, true, nullptr},
      {"{\"a\":", "{\"b\":2}", false, "{\"a\":"},
      {"garbage", "{\"b\":2}", true, "{\"b\":2}"},
      {"garbage", "still garbage", true, nullptr},
      {"\xFF\xFE not utf-8", "{\"b\":2}", false, "{\"b\":2}"},
  };
  for (const Case& c : cases) {
    QFile::remove(p);
    QFile::remove(p + ".bak");
    // These names are relative to a folder one level below the root, hence the leading "../".
    if (c.main) home.writeFile(QStringLiteral("../project.json"), QByteArray(c.main));
    if (c.backup) home.writeFile(QStringLiteral("../project.json.bak"), QByteArray(c.backup));
    // Without a validator, cut-off JSON is returned as it stands, because it is valid text. Bytes
    // that are not UTF-8 lead to the backup even then.
    const auto got = test::runTask(store.readTextWithBackup(p, c.validate ? AtomicFileStore::Validator(startsWithBrace)
                                                                          : AtomicFileStore::Validator()));
    if (c.expected)
      EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.main;
    else
      EXPECT_FALSE(got.has_value()) << (c.main ? c.main : "(none)");
  }
}

// What a file's bytes read as: UTF-8 without its leading byte-order mark; a
// replacement character the file spells out is text; a malformed sequence
// makes the file unreadable; a character cut off at the very end is left out.
TEST(ReadUtf8File, WhatTheBytesReadAs) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/第1章.md");
  // One line is 22 characters of 3 bytes plus a line end, 67 bytes, so the text has 134,000 bytes
  // and a fault placed after it lies deep in the file.
  const QByteArray prose = QStringLiteral("雨下得很急，青石板路上积起了一层薄薄的水光。\n").repeated(2000).toUtf8();
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<QString> text;
  };
  // In the last row E9 9B are the first two of the three bytes of 雨. In the row with the cut lead,
  // a lenient decoder would give replacement characters for both the fault and the spelled-out
  // one, so decoded text alone cannot tell them apart. The literal before "b" is split because b
  // is a hex digit and would join the escape.
  const Case cases[] = {
      {"plain", prose, QString::fromUtf8(prose)},
      {"empty", QByteArray(), QString()},
      {"byte-order mark", "\xEF\xBB\xBF" + prose, QString::fromUtf8(prose)},
      {"a mark inside stays", "a\xEF\xBB\xBF" "b", QStringLiteral("a\uFEFFb")},
      {"spelled-out replacement", prose + "\xEF\xBF\xBD", QString::fromUtf8(prose) + QChar(0xFFFD)},
      {"stray continuation byte", prose + "\x80" + prose, std::nullopt},
      {"bad lead byte", "\xFF" + prose, std::nullopt},
      {"cut lead before a replacement", prose + "\xE4\xEF\xBF\xBD", std::nullopt},
      {"surrogate", prose + "\xED\xA0\x80", std::nullopt},
      {"overlong", "\xC0\xAF" + prose, std::nullopt},
      {"cut off at the end", prose + "\xE9\x9B", QString::fromUtf8(prose)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.bytes);
    f.close();
    QString error;
    const std::optional<QString> text = readUtf8File(path, &error);
    EXPECT_EQ(text, c.text);
    if (!c.text) {
      EXPECT_EQ(error, QStringLiteral("不是有效的 UTF-8 文本"));
    }
  }
}

TEST(AtomicFileStore, HeldTargetIsOverwrittenAndTheOldBackupSurvives) {
  test::TempHome home;
  const QString p = home.root() + QStringLiteral("/第1章.md");
  AtomicFileStore plain;
  ASSERT_TRUE(plain.writeTextNow(p, QStringLiteral("一稿")).isSuccess());
  ASSERT_TRUE(plain.writeTextNow(p, QStringLiteral("二稿")).isSuccess());  // .bak = 一稿

  FaultyRename fault;
  // Only the move of the target to its backup fails; the final rename goes through.
  fault.failWhen = [&](const QString& from, const QString& to) { return from == p && to == p + ".bak"; };
  std::vector<int> waits;
  AtomicFileStore store = storeWith(fault, waits);
  ASSERT_TRUE(test::runTask(store.writeText(p, QStringLiteral("三稿"))).isSuccess());
  EXPECT_EQ(fault.failures, 4);
  // Four failed tries ask for four waits, 100 ms in all. The final rename in the next test waits
  // three times for the same number of failures.
  EXPECT_EQ(waits, (std::vector<int>{10, 20, 30, 40}));
  // 二稿 is replaced without having become a backup, which is why .bak still holds the draft before
  // it.
  EXPECT_EQ(textOf(p), QStringLiteral("三稿"));
  EXPECT_FALSE(exists(p + ".tmp"));
  // The backup is never deleted before the replacement succeeded: the older
  // one is still there.
  EXPECT_EQ(textOf(p + ".bak"), QStringLiteral("一稿"));
}

TEST(AtomicFileStore, FailedFinalRenameMovesTheBackupBack) {
  test::TempHome home;
  const QString p = home.root() + QStringLiteral("/第2章.md");
  AtomicFileStore plain;
  ASSERT_TRUE(plain.writeTextNow(p, QStringLiteral("旧")).isSuccess());

  // Both rounds use the same file, so the first must leave 旧 in place for the second.
  for (const auto kind : {RenameOutcome::Kind::fileSystem, RenameOutcome::Kind::other}) {
    FaultyRename fault;
    fault.kind = kind;
    // By this step the old file has already moved to .bak, as linkBackup is off. Matching on the
    // .tmp source lets the rename back from .bak succeed.
    fault.failWhen = [&](const QString& from, const QString&) { return from == p + ".tmp"; };
    std::vector<int> waits;
    AtomicFileStore store = storeWith(fault, waits);
    const VoidResult r = test::runTask(store.writeText(p, QStringLiteral("新")));
    ASSERT_TRUE(r.isFailure());
    EXPECT_TRUE(hasCode(*r.errorOrNull(), kFileSystemErrorCode));
    EXPECT_EQ(textOf(p), QStringLiteral("旧"));
    EXPECT_FALSE(exists(p + ".tmp"));
    if (kind == RenameOutcome::Kind::fileSystem) {
      EXPECT_EQ(fault.failures, 4);
      // Waits lie between tries: four tries, three gaps.
      EXPECT_EQ(waits, (std::vector<int>{10, 20, 30}));
    } else {
      EXPECT_EQ(fault.failures, 1);  // not worth a retry
      EXPECT_TRUE(waits.empty());
    }
  }
}

TEST(AtomicFileStore, AFailedRenameLeavesTheTargetInPlace) {
  test::TempHome home;
  const QString p = home.root() + QStringLiteral("/书/章节内容/第1章.md");
  home.writeFile(QStringLiteral("../书/章节内容/第1章.md"), QByteArray("四个字符"));
  FaultyRename fault;
  bool failing = false;
  // The switch stays off for the first write, so the target holds known text when the second one
  // fails.
  fault.failWhen = [&](const QString& from, const QString&) { return failing && from == p + ".tmp"; };
  std::vector<int> waits;
  // Not built with storeWith, which turns linkBackup off and so moves the target away; here that
  // option keeps its default.
  AtomicFileStore::Options o;
  o.rename = [&](const QString& from, const QString& to) {
    return fault.failWhen(from, to) ? RenameOutcome{RenameOutcome::Kind::fileSystem, QStringLiteral("x")}
                                    : systemRename(from, to);
  };
  o.sleep = [](std::chrono::milliseconds) {};
  AtomicFileStore store(o);
  ASSERT_TRUE(test::runTask(store.writeText(p, QStringLiteral("十个字符十个字符十个"))).isSuccess());
  failing = true;
  ASSERT_TRUE(test::runTask(store.writeText(p, QStringLiteral("失败"))).isFailure());
  EXPECT_EQ(textOf(p), QStringLiteral("十个字符十个字符十个"));  // the target never left its place
  EXPECT_FALSE(exists(p + ".tmp"));
}

TEST(AtomicFileStore, OverlappingWritesOfOneFileLandInCallOrder) {
  test::TempHome home;
  AtomicFileStore store;
  const QString p = home.root() + QStringLiteral("/pending_edits.json");
  std::vector<QCoro::Task<VoidResult>> tasks;
  // All forty writes are started before the first is awaited, so they overlap.
  for (int i = 0; i < 40; ++i) tasks.push_back(store.writeText(p, QStringLiteral("版本 %1").arg(i)));
  for (auto& t : tasks) EXPECT_TRUE(test::runTask(std::move(t)).isSuccess());
  EXPECT_EQ(textOf(p), QStringLiteral("版本 39"));
  // Version 38 in the backup shows that the last two writes ran one after the other and in order.
  EXPECT_EQ(textOf(p + ".bak"), QStringLiteral("版本 38"));
}

TEST(AtomicFileStore, LeftoverTemporaryLinkIsNotWrittenThrough) {
  test::TempHome home;
  const QString outside = home.writeFile(QStringLiteral("outside.txt"), QByteArray("别碰我"));
  const QString p = home.root() + QStringLiteral("/novel/第1章.md");
  QDir().mkpath(QFileInfo(p).absolutePath());
  // Opening the .tmp path for writing would follow this link and overwrite outside.txt.
  ASSERT_TRUE(QFile::link(outside, p + ".tmp"));
  AtomicFileStore store;
  ASSERT_TRUE(store.writeTextNow(p, QStringLiteral("正文")).isSuccess());
  EXPECT_EQ(textOf(outside), QStringLiteral("别碰我"));
  EXPECT_EQ(textOf(p), QStringLiteral("正文"));
}

// ---- crash safety ---------------------------------------------------------------

namespace {

// Version n of a chapter: about 20 KB whose every part depends on n, so a
// mix of two versions or a cut-off text is recognised.
QString chapterVersion(int n) {
  QString text = QStringLiteral("版本%1\n").arg(n);
  const QString line = QStringLiteral("第%1稿：天色将明，城门未开。\n").arg(n);
  while (text.size() < 7000) text += line;
  // The closing mark shows up a text that was cut exactly at a line end.
  return text + QStringLiteral("完%1").arg(n);
}

// Reads the number from the first line, then rebuilds that version and compares the whole text.
// For "版本12" the line end is at index 4, so 4 - 2 = 2 characters are taken from index 2, giving
// 12. Any difference in the rest gives nullopt.
std::optional<int> versionOf(const QString& text) {
  if (!text.startsWith(QStringLiteral("版本"))) return std::nullopt;
  bool ok = false;
  const int n = text.mid(2, text.indexOf(u'\n') - 2).toInt(&ok);
  if (!ok || text != chapterVersion(n)) return std::nullopt;
  return n;
}

// The child: saves the chapter over and over and reports each save that has
// landed through the pipe, until the parent kills it. It runs in a forked
// copy of the test process, so hundreds of kills take a second or two; it
// uses only the blocking writer (system calls and plain values).
[[noreturn]] void saveUntilKilled(const QString& path, int reportFd) {
  AtomicFileStore store;
  const auto current = store.readTextWithBackupNow(path);
  // Goes on from the version on disk, so numbers keep rising from one killed child to the next.
  int n = current ? versionOf(*current).value_or(0) : 0;
  // Reported after the store and the starting number are set up, so the child is about to save
  // when the parent hears of it.
  test::reportChildReady(reportFd);
  for (int i = 0; i < 100000; ++i) {
    ++n;
    // _exit skips the destructors and exit handlers that the forked copy shares with the test
    // process.
    if (store.writeTextNow(path, chapterVersion(n)).isFailure()) ::_exit(3);
    // Sent after the write has returned, so a reported number is not ahead of the disk.
    test::reportLanded(reportFd, n);
  }
  ::_exit(0);
}

}  // namespace

TEST(AtomicFileStoreCrash, KilledSavesLeaveTheOldOrTheNewText) {
  test::TempHome home;
  const QString path = home.root() + QStringLiteral("/novel/章节内容/第1章.md");
  AtomicFileStore store;
  // Version 0 is in place before the first kill, so a missing chapter is a failure from the first
  // round on.
  ASSERT_TRUE(store.writeTextNow(path, chapterVersion(0)).isSuccess());
  auto* random = QRandomGenerator::global();
  QDeadlineTimer budget(6000);
  int kills = 0;
  // At least 50 kills however slow the machine is; up to 300 while the
  // budget lasts.
  while (kills < 300 && (kills < 50 || !budget.hasExpired())) {
    // The random delay, 0 to 3999, spreads the kills over different moments of a save.
    const test::KilledChild child =
        test::killChildMidWrite([&](int fd) { saveUntilKilled(path, fd); }, random->bounded(0, 4000));
    ASSERT_TRUE(child.started);
    ASSERT_TRUE(child.signalled) << "the child ended on its own";
    ++kills;
    // The last save the child reported as landed; the one it was in may
    // have landed too.
    const int landed = child.lastLanded;
    // The chapter itself never disappears, not even between the two steps.
    EXPECT_TRUE(QFileInfo::exists(path)) << "kill " << kills;
    // Reads as a fresh start of the program could, with the backup to fall back on.
    const auto text = store.readTextWithBackupNow(path);
    ASSERT_TRUE(text.has_value()) << "kill " << kills << ": nothing readable";
    const auto version = versionOf(*text);
    ASSERT_TRUE(version.has_value()) << "kill " << kills << ": a mixed or cut text of " << text->size() << " units";
    // A negative value means that no save was reported; then only the wholeness of the text is
    // checked.
    if (landed >= 0) {
      // If 7 was the last report, the child may have died before or after 8 landed, so 7 and 8 are
      // right, while 6 would be a lost save.
      EXPECT_TRUE(*version == landed || *version == landed + 1) << "read " << *version << ", landed " << landed;
    }
  }
  EXPECT_GE(kills, 50);
  RecordProperty("kills", kills);
}
