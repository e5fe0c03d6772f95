/*
 * Tests the crash log store on a real folder with a clock the test controls. Each write either
 * returns the path of a new file or nothing when the error repeats a recent one, and the tests
 * then check the file's text, its name and which older files remain. Two kinds of time matter: the
 * store's clock gives names and time lines, while the files carry modification times from the file
 * system. Tests that depend on file age therefore set both.
 */
#include "core/crash_log_store.h"

#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <utime.h>

using namespace pnd;

namespace {

// 2026-03-01 08:15:30 UTC = 16:15:30 in Beijing.
constexpr qint64 kT0 = 1772352930000;

class CrashLogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    now = kT0;
    folder = home.appSupport() + QStringLiteral("/logs");
  }
  // Reads `now` at each call, so a test moves time for a store that already exists just by
  // changing the member.
  CrashLogStore::Clock clock() { return [this] { return now; }; }

  std::optional<QString> write(CrashLogStore& s, const QString& type, const QString& message,
                               const QString& stack = {}, const QString& context = {}) {
    return s.write(AiCallState::unknown, context, type, message, QStringLiteral("zone"), stack);
  }
  static QString read(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
  }
  // Takes seconds, while `now` counts milliseconds. Files get their modification time from the
  // real clock, which knows nothing of the fake one, so their age must be set by hand.
  static void setMtime(const QString& path, qint64 secs) {
    struct utimbuf t {static_cast<time_t>(secs), static_cast<time_t>(secs)};
    ::utime(QFile::encodeName(path).constData(), &t);
  }

  test::TempHome home;
  qint64 now = 0;
  QString folder;
};

}  // namespace

TEST_F(CrashLogStoreTest, FileLayoutNamesAndCaps) {
  CrashLogStore store(folder, clock());
  // Both texts are over their limits: 2500 units of message are cut to 2000 and 30000 of stack to
  // 20000, each followed by a note. The context of two spaces must count as empty.
  const auto path = write(store, QStringLiteral("StateError"), QString(2500, u'消'), QString(30000, u's'),
                          QStringLiteral("  "));
  ASSERT_TRUE(path);
  EXPECT_EQ(QFileInfo(*path).fileName(), QStringLiteral("crash-20260301-161530.log"));
  const QStringList lines = read(*path).split(u'\n');
  EXPECT_EQ(lines[0], QStringLiteral("===== Pendraleth 崩溃日志 ====="));
  EXPECT_EQ(lines[3], QStringLiteral("时间(北京时间): 2026-03-01 16:15:30"));
  EXPECT_EQ(lines[4], QStringLiteral("应用版本: 1.2.9"));
  EXPECT_EQ(lines[12], QStringLiteral("异常类型: StateError"));
  EXPECT_EQ(lines[13], QStringLiteral("异常消息: ") + QString(2000, u'消') + QStringLiteral("…（已截断）"));
  EXPECT_EQ(lines[14], QStringLiteral("AI 调用中: 未知"));
  EXPECT_TRUE(lines[15].startsWith(QStringLiteral("签名: StateError|")));  // blank context: no 出错位置 line
  EXPECT_EQ(lines[16], QStringLiteral("----- 堆栈 -----"));
  EXPECT_EQ(lines[17], QString(20000, u's'));
  EXPECT_EQ(lines[18], QStringLiteral("…（堆栈过长已截断）"));
  EXPECT_EQ(lines.last(), QString());  // the last line ends with "\n" too
  EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("===== 记录结束 ====="));

  // A second, different error in the same second takes the "-2" name.
  const auto second = write(store, QStringLiteral("RangeError"), QStringLiteral("index 3"));
  ASSERT_TRUE(second);
  EXPECT_EQ(QFileInfo(*second).fileName(), QStringLiteral("crash-20260301-161530-2.log"));
  const QString body = read(*second);
  EXPECT_TRUE(body.contains(QStringLiteral("\n----- 堆栈 -----\n（没有拿到堆栈）\n----- 堆栈结束 -----\n")));
  // Exactly 2,000 units are kept whole.
  now += 1000;
  const auto exact = write(store, QStringLiteral("X"), QString(2000, u'a'));
  EXPECT_TRUE(read(*exact).contains(QStringLiteral("异常消息: ") + QString(2000, u'a') + u'\n'));
  QFile::Permissions p = QFileInfo(folder).permissions();
  EXPECT_FALSE(p & (QFile::ReadOther | QFile::ReadGroup));  // a private folder
}

TEST_F(CrashLogStoreTest, DuplicatesWithinAMinuteAlsoAcrossRestarts) {
  {
    CrashLogStore store(folder, clock());
    ASSERT_TRUE(write(store, QStringLiteral("Exception"), QStringLiteral("boom\nline 2")));
    now += 30'000;
    // Still refused although the second line differs: only the type and the first line of the
    // message make up the signature.
    EXPECT_FALSE(write(store, QStringLiteral("Exception"), QStringLiteral("boom\nother detail")));
  }
  // A new store (the application restarted) still sees the file's signature.
  CrashLogStore restarted(folder, clock());
  now += 10'000;
  // 40 s after the first write, the file is made to look 5 s old. This store has written nothing
  // itself, so the refusal can only come from what is in the folder.
  setMtime(restarted.listLogFiles().first(), now / 1000 - 5);
  EXPECT_FALSE(write(restarted, QStringLiteral("Exception"), QStringLiteral("boom")));
  now += 61'000;
  // Now the file is 61 s old, just past the minute, and the same error is written again as a
  // second file.
  setMtime(restarted.listLogFiles().first(), now / 1000 - 61);
  EXPECT_TRUE(write(restarted, QStringLiteral("Exception"), QStringLiteral("boom")));
  EXPECT_EQ(restarted.listLogFiles().size(), 2);
}

TEST_F(CrashLogStoreTest, KeepsTheNewestTwentyAndListsNewestFirst) {
  CrashLogStore store(folder, clock());
  for (int i = 0; i < 21; ++i) {
    now = kT0 + i * 1000;
    const auto p = write(store, QStringLiteral("E%1").arg(i), QStringLiteral("m"));
    ASSERT_TRUE(p);
    // The writes really happen almost at once; this spaces the files one second apart, as the fake
    // clock does.
    setMtime(*p, kT0 / 1000 + i);
  }
  const QStringList files = store.listLogFiles();
  EXPECT_EQ(files.size(), 20);
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/crash-20260301-161530.log")));  // the oldest went
  // Other files of the folder are never crash logs.
  QFile other(folder + QStringLiteral("/notes.log"));
  other.open(QIODevice::WriteOnly);
  other.close();
  const QList<CrashLogEntry> entries = store.listEntries();
  ASSERT_EQ(entries.size(), 20);
  EXPECT_EQ(entries.first().exceptionType, QStringLiteral("E20"));
  // The last write was at i = 20, so its time is 16:15:30 plus 20 s.
  EXPECT_EQ(entries.first().time, QDateTime(QDate(2026, 3, 1), QTime(16, 15, 50)));
  EXPECT_EQ(entries.first().summary(), QStringLiteral("E20: m"));
}

TEST_F(CrashLogStoreTest, ExportHoldsTheNewestFiveAndKeepsFiveExports) {
  CrashLogStore store(folder, clock());
  EXPECT_FALSE(store.exportRecent());  // nothing to export, nothing written
  EXPECT_FALSE(QDir(folder).exists());
  for (int i = 0; i < 7; ++i) {
    now = kT0 + i * 1000;
    ASSERT_TRUE(write(store, QStringLiteral("E%1").arg(i), QStringLiteral("m")));
  }
  const auto first = store.exportRecent();
  ASSERT_TRUE(first);
  const QString text = read(*first);
  EXPECT_TRUE(text.contains(QStringLiteral("包含记录: 5 条（最近的在前）\n====================================\n\n")));
  EXPECT_TRUE(text.indexOf(QStringLiteral("异常类型: E6")) < text.indexOf(QStringLiteral("异常类型: E5")));
  // Seven logs, E0 to E6, and room for five: E6 down to E2 go in, and E1 is the first left out.
  EXPECT_FALSE(text.contains(QStringLiteral("异常类型: E1\n")));
  const auto second = store.exportRecent();
  // The clock stands still between the two exports, so the second needs a suffix of its own.
  EXPECT_EQ(QFileInfo(*second).fileName(), QFileInfo(*first).completeBaseName() + QStringLiteral("-2.txt"));
  for (int i = 0; i < 5; ++i) {
    now += 1000;
    store.exportRecent();
  }
  int exports = 0;
  for (const QString& name : QDir(folder).entryList(QDir::Files))
    if (name.startsWith(QStringLiteral("crash-export-"))) ++exports;
  // Two exports plus five more make seven, of which five stay.
  EXPECT_EQ(exports, 5);
  // Exports share the folder with the logs, yet they are not listed as logs, and trimming them
  // removes no log.
  EXPECT_EQ(store.listEntries().size(), 7);
}

TEST(CrashLogHelpers, SizesAndFingerprints) {
  EXPECT_EQ(formatFileSize(1023), QStringLiteral("1023 B"));
  EXPECT_EQ(formatFileSize(1536), QStringLiteral("1.5 KB"));
  EXPECT_EQ(formatFileSize(1048576), QStringLiteral("1.0 MB"));
  EXPECT_EQ(crashFingerprint(QStringLiteral("T"), QStringLiteral("  first \n second")), QStringLiteral("T|first"));
  // out_of_range and invalid_argument both derive from logic_error, so the specific types have to
  // be tested before their base. A thrown int is no std::exception and falls through to the last
  // name.
  EXPECT_EQ(classifyError(std::make_exception_ptr(std::out_of_range("x"))), QStringLiteral("RangeError"));
  EXPECT_EQ(classifyError(std::make_exception_ptr(std::invalid_argument("x"))), QStringLiteral("ArgumentError"));
  EXPECT_EQ(classifyError(std::make_exception_ptr(std::runtime_error("x"))), QStringLiteral("Exception"));
  EXPECT_EQ(classifyError(std::make_exception_ptr(42)), QStringLiteral("Throwable"));
}
