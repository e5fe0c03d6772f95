// The run journal on disk: chain, damaged lines, idempotency keys.
#include "agent_fixture.h"
#include "temp_home.h"

#include <QDir>

using namespace pnd;
using namespace pnd::test;

namespace {

class Journal : public ::testing::Test {
 protected:
  AgentRunEvent event(const QString& type, Json payload = Json::object()) const {
    AgentRunEvent e;
    e.runId = runId;
    e.eventType = type;
    e.payload = std::move(payload);
    return e;
  }
  void append(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(journal.append(event(QStringLiteral("tool_call"), Json{{"i", i}})).isSuccess());
  }
  QByteArray raw() const {
    QFile f(journal.eventsFile(runId));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void writeRaw(const QByteArray& bytes) const {
    QFile f(journal.eventsFile(runId));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }

  TempHome home;
  QString novel = home.root() + QStringLiteral("/书");
  AgentRunJournal journal = AgentRunJournal::forProject(novel);
  QString runId = QStringLiteral("run-1700000000000000");
};

TEST_F(Journal, FirstEventStartsTheChainAndLinesKeepTheirKeyOrder) {
  auto r = journal.append(event(QStringLiteral("run_start"), Json{{"userGoal", "写第一章 \"雨夜\""}}));
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(r.value().sequence, 1);
  EXPECT_EQ(r.value().previousEventHash, QString(64, u'0'));
  EXPECT_EQ(journal.eventsFile(runId), novel + QStringLiteral("/.pendraleth/agent_runs/") + runId + "/events.jsonl");
  const QByteArray line = raw().trimmed();
  EXPECT_TRUE(line.startsWith("{\"event_id\":\"\",\"run_id\":\"run-1700000000000000\",\"sequence\":1,\"event_type\":\"run_start\",\"occurred_at\":\""));
  EXPECT_TRUE(line.contains("\"project_brief_revision\":0,\"payload_hash\":\""));
  EXPECT_TRUE(line.endsWith(",\"payload\":{\"userGoal\":\"写第一章 \\\"雨夜\\\"\"}}"));  // UTF-8 as is
  EXPECT_TRUE(fromStd(line.toStdString()).contains(QStringLiteral("Z\",")));
  append(3);
  EXPECT_TRUE(chainVerifies(journal.eventsFile(runId)));
  EXPECT_EQ(journal.readEvents(runId).size(), 4);
}

TEST_F(Journal, ALineCutInHalfHidesTheRestAndTheNextAppendChainsToTheLastGoodLine) {
  append(3);
  QByteArray bytes = raw();
  const qsizetype thirdStart = bytes.indexOf('\n', bytes.indexOf('\n') + 1) + 1;
  const QByteArray third = bytes.mid(thirdStart);
  writeRaw(bytes.left(thirdStart) + third.left(third.size() / 2));
  ASSERT_EQ(journal.readEvents(runId).size(), 2);

  auto r = journal.append(event(QStringLiteral("run_end")));
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(r.value().sequence, 3);
  const auto events = journal.readEvents(runId);
  ASSERT_EQ(events.size(), 3);  // the new event is readable, not hidden behind the damage
  EXPECT_EQ(events[2].previousEventHash, eventHash(events[1]));
  EXPECT_TRUE(chainVerifies(journal.eventsFile(runId)));
  // The damaged half line was kept beside the journal.
  const QStringList aside = QDir(QFileInfo(journal.eventsFile(runId)).absolutePath())
                                .entryList({QStringLiteral("events.jsonl.corrupt-*")}, QDir::Files);
  EXPECT_EQ(aside.size(), 1);
}

TEST_F(Journal, AnIdempotencyKeyAlreadyPresentWritesNothing) {
  AgentRunEvent first = event(QStringLiteral("tool_call"), Json{{"n", 1}});
  first.idempotencyKey = QStringLiteral("k-1");
  ASSERT_TRUE(journal.append(first).isSuccess());
  append(1);
  const QByteArray before = raw();
  AgentRunEvent again = event(QStringLiteral("tool_call"), Json{{"n", 2}});
  again.idempotencyKey = QStringLiteral("k-1");
  auto r = journal.append(again);
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(r.value().sequence, 1);
  EXPECT_EQ(r.value().payload, (Json{{"n", 1}}));
  EXPECT_EQ(raw(), before);
  const auto read = journal.readEvents(runId);
  EXPECT_EQ(read[0].idempotencyKey, QStringLiteral("k-1"));
  EXPECT_FALSE(read[1].idempotencyKey);
}

TEST_F(Journal, ReadingBackFillsMissingFieldsAndRefusesForeignRunIds) {
  QDir().mkpath(QFileInfo(journal.eventsFile(runId)).absolutePath());
  writeRaw("{\"event_type\":\"x\"}\n\n  \n");
  const auto events = journal.readEvents(runId);
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].sequence, 0);
  EXPECT_EQ(events[0].payload, Json::object());
  for (const char* bad : {"../x", "a/b", "", "..", "/abs"}) {
    AgentRunEvent e = event(QStringLiteral("x"));
    e.runId = QString::fromLatin1(bad);
    EXPECT_TRUE(journal.append(e).isFailure()) << bad;
  }
}

TEST_F(Journal, TwoRunsNeverShareAFile) {
  append(1);
  const QString other = QStringLiteral("run-1700000000000001");
  AgentRunEvent e = event(QStringLiteral("run_start"));
  e.runId = other;
  EXPECT_EQ(journal.append(e).value().sequence, 1);
  EXPECT_NE(journal.eventsFile(runId), journal.eventsFile(other));
}

}  // namespace
