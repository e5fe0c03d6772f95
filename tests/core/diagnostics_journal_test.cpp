/*
 * Tests the diagnostics journal, a file with one JSON object per line, by writing through append()
 * or placing raw bytes and then reading the result back. The clock is fixed, so timestamps filled
 * in by the journal and the retention limit are exact. Redaction happens on the way in, which is
 * why the tests compare the bytes on disk and not only the parsed events. Reading tolerates
 * damage: lines it cannot use are counted, and the others still come back.
 */
#include "core/diagnostics_journal.h"

#include "core/log.h"
#include "core/redaction.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::runTask;

namespace {

const MicroTime kNow = *MicroTime::parseIso(QStringLiteral("2026-03-15T12:00:00Z"));

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { journal.setClock([] { return kNow; }); }
  // Replaces the whole file and bypasses append(), so tests can plant lines the journal would not
  // write. The folder must be made here because no append has created it yet.
  void writeRaw(const QByteArray& bytes) {
    QDir().mkpath(home.appSupport() + QStringLiteral("/diagnostics"));
    QFile f(journal.path());
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }
  QByteArray raw() {
    QFile f(journal.path());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  static QByteArray line(const char* type, const char* ts) {
    return QByteArray("{\"type\":\"") + type + "\",\"fields\":{\"feature\":\"x\"},\"timestamp\":\"" + ts + "\"}\n";
  }
  test::TempHome home;
  // Has to come after `home`: members are built in the order they are declared, and this one asks
  // `home` for its path.
  DiagnosticsJournal journal{home.appSupport()};
};

}  // namespace

TEST_F(JournalTest, AppendRedactsAndKeepsFieldOrder) {
  DiagnosticEvent e(QStringLiteral("update_check"),
                    {{QStringLiteral("feature"), QStringLiteral("update")},
                     {QStringLiteral("token"), QStringLiteral("t-1")},
                     {QStringLiteral("Token"), QStringLiteral("t-2")},
                     {QStringLiteral("note"), QStringLiteral("n")},
                     {QStringLiteral("DATA"), QStringLiteral("d")},
                     {QStringLiteral("endpoint"), QStringLiteral("https://api.example.com/x?key=abc")},
                     {QStringLiteral("data"), QStringLiteral("failed: Authorization: Bearer abcdefgh123")}});
  runTask(journal.append(e));
  runTask(journal.append(DiagnosticEvent(QStringLiteral("app_start"), {},
                                         *MicroTime::parseIso(QStringLiteral("2026-03-01T08:15:30.123456Z")))));
  const QList<QByteArray> lines = raw().split('\n');
  ASSERT_EQ(lines.size(), 3);
  // The token fields, note and DATA are gone while data stays, so the case of a field name
  // matters. The endpoint loses its query, and the credential inside data is masked. The event had
  // no time of its own and gets the clock's, with three decimals; the next line keeps its six.
  EXPECT_EQ(lines[0], QByteArray("{\"type\":\"update_check\",\"fields\":{\"feature\":\"update\",\"endpoint\":"
                                 "\"https://api.example.com/x\",\"data\":\"failed: Authorization=***\"},"
                                 "\"timestamp\":\"2026-03-15T12:00:00.000Z\"}"));
  EXPECT_EQ(lines[1], QByteArray("{\"type\":\"app_start\",\"fields\":{},\"timestamp\":\"2026-03-01T08:15:30.123456Z\"}"));
}

TEST_F(JournalTest, BadLinesAreSkippedNotFatal) {
  writeRaw(line("a", "2026-03-14T00:00:00Z") + "[1,2]\n" + "{\"type\":\"b\"}\n" + "\xff\xfe\n" +
           "{\"type\":\"c\",\"fields\":{\"n\":5,\"z\":null}}\n" + "{\"type\":\"d\",\"fields\":{}," );
  const JournalRead read = runTask(journal.readAll());
  ASSERT_EQ(read.events.size(), 2);
  // The four are the array, the object without fields, the bytes that are not UTF-8 and the torn
  // last line. Numbers and null in the fields are no fault and become text, and a timestamp may be
  // absent.
  EXPECT_EQ(read.malformedLines, 4);
  EXPECT_EQ(read.events[1].field(QStringLiteral("n")), QStringLiteral("5"));
  EXPECT_EQ(read.events[1].field(QStringLiteral("z")), QStringLiteral("null"));
  EXPECT_FALSE(read.events[1].timestamp.has_value());
  // An append after a torn last line starts on a line of its own.
  runTask(journal.append(DiagnosticEvent(QStringLiteral("e"), {})));
  EXPECT_EQ(runTask(journal.readAll()).events.size(), 3);
}

TEST_F(JournalTest, RetentionKeepsFourteenDays) {
  // Fourteen days before the fixed clock is 2026-03-01 12:00 UTC. The edge event lies exactly
  // there and is dropped, while the one a day later stays. An event without a time or with one in
  // the future is kept.
  writeRaw(line("old", "2026-02-28T12:00:00Z") + "\n  \n" + line("edge", "2026-03-01T12:00:00Z") +
           line("recent", "2026-03-02T12:00:00Z") + "{\"type\":\"untimed\",\"fields\":{}}\n" + "garbage\n" +
           line("future", "2027-01-01T00:00:00Z"));
  runTask(journal.pruneExpired());
  const JournalRead read = runTask(journal.readAll());
  QStringList types;
  for (const auto& e : read.events) types.append(*e.type);
  EXPECT_EQ(types, (QStringList{"recent", "untimed", "future"}));
  EXPECT_EQ(read.malformedLines, 0);  // the unreadable line went with the rewrite
  EXPECT_FALSE(raw().contains("\n\n"));

  writeRaw(line("old", "2026-01-01T00:00:00Z"));
  runTask(journal.pruneExpired());
  EXPECT_FALSE(QFile::exists(journal.path()));  // nothing kept: the file goes
  runTask(journal.cleanUpAtStart());             // and a missing journal is fine
}

TEST_F(JournalTest, ExportWritesHeaderAndPrettyArray) {
  runTask(journal.append(DiagnosticEvent(QStringLiteral("app_start"), {{QStringLiteral("feature"), QStringLiteral("app_start")}})));
  const QString path = runTask(journal.exportText());
  EXPECT_TRUE(path.startsWith(home.appSupport() + QStringLiteral("/diagnostics/pendraleth-diagnostics-")));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.startsWith(QStringLiteral("Pendraleth 诊断日志导出\n客户端版本：1.2.9\n导出时间：")));
  EXPECT_TRUE(text.contains(QStringLiteral("记录条数：1\n\n[\n  {\n    \"type\": \"app_start\"")));
  // The text ends with the bracket itself, with no newline after it.
  EXPECT_TRUE(text.endsWith(u']'));
}

TEST(JournalQuietly, NoJournalNoProblem) {
  EXPECT_NO_THROW(runTask(DiagnosticsJournal::recordQuietly(nullptr, DiagnosticEvent(QStringLiteral("x"), {}))));
  // The journal itself fails where it cannot write; the quiet form swallows
  // exactly that failure and leaves nothing behind.
  DiagnosticsJournal unwritable(QStringLiteral("/proc/no-such-place"));
  EXPECT_ANY_THROW(runTask(unwritable.append(DiagnosticEvent(QStringLiteral("x"), {}))));
  EXPECT_NO_THROW(runTask(DiagnosticsJournal::recordQuietly(&unwritable, DiagnosticEvent(QStringLiteral("x"), {}))));
  EXPECT_FALSE(QFile::exists(unwritable.path()));
}
