// The journal's checkpoint on real files: a fresh reader that finds it reads
// only the tail and still answers every lookup as a full reading would; a
// prefix altered behind the checkpoint is found and reported as before; a
// checkpoint that no longer fits the journal, or is damaged, is not used.
#include "protocol_support.h"
#include "temp_home.h"

#include "core/log.h"
#include "writing/protocol/mutation_event_log.h"

#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QtEndian>
#include <functional>

using namespace pnd;
using pnd::test::chainIsValid;
using pnd::test::journalLines;

namespace {

// Each test writes a synthetic journal into a temporary novel folder, lets a first reader leave a
// checkpoint over it, then changes the journal or the checkpoint and opens further log objects on
// the same folder. The tests hand state from one log object to the next through those files.
// Whether a checkpoint was used is judged by bytes read: under a tenth of the journal means it
// was, at least the journal's full size means it was not. Order matters, because a checkpoint
// taken after a change would already cover it and the test would prove nothing.
constexpr int kEvents = 2000;  // enough for a checkpoint to be written

// The default type is an approval, so tail events leave "cand-tail" without a commit. Without a
// key, only the event id can make such an event a duplicate.
MutationEvent tailEvent(const QString& id, const char* type = event_types::kCandidateApproved,
                    std::optional<QString> key = std::nullopt) {
  MutationEvent e;
  e.eventId = id;
  e.eventType = QString::fromLatin1(type);
  e.aggregateId = QStringLiteral("cand-tail");
  e.idempotencyKey = std::move(key);
  e.payload = Json::object({{"n", 1}});
  return e;
}

// Everything but the id and key is fixed, so a second call with the same arguments builds an equal
// intent to compare with what openIntents() returns.
CommitIntent intent(const QString& id, const QString& key) {
  return {id, QStringLiteral("p"), QStringLiteral("cand-x"), QStringLiteral("x.md"), 0, 1, QStringLiteral("h"), key, {}};
}

// A journal object as a new process makes it, counting what it reads of the
// journal on the caller's thread. With `held`, its verification of a
// checkpoint's prefix waits until release(), so what comes before sees only
// the checkpoint.
struct FreshReader {
  // The hooks go in once the log exists, so only reads made after construction are counted. The
  // read hook captures this, so the object has to stay where it was built.
  explicit FreshReader(const QString& root, bool held = false) : log(root) {
    MutationEventLog::TestHooks hooks;
    hooks.read = [this](int64_t, int64_t length) { bytesRead += length; };
    // The hook holds its own share of the semaphore, so the gate lives as long as the hook does.
    // The wait ends after 60 seconds even without a release, and verification then goes on.
    if (held) hooks.verifying = [gate = gate] { gate->tryAcquire(1, 60'000); };
    log.setTestHooks(std::move(hooks));
  }
  // Runs before the members are destroyed, so a verification still waiting at the gate can go on
  // instead of sitting out its time limit. A second release only adds a spare permit.
  ~FreshReader() { release(); }
  void release() { gate->release(); }

  std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
  MutationEventLog log;
  int64_t bytesRead = 0;
};

class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.root() + QStringLiteral("/novel");
    QDir().mkpath(root + QStringLiteral("/.pendraleth/mutations"));
    journal = root + QStringLiteral("/.pendraleth/mutations/events.jsonl");
    checkpoint = root + QStringLiteral("/.pendraleth/mutations/events.checkpoint");
    test::writeSyntheticJournal(journal, kEvents, 40);
  }
  // The sink set by captureLog() captures this fixture, so it must be gone before the fixture is.
  void TearDown() override { setLogSink({}); }

  // A first reader reads the journal whole and leaves the checkpoint.
  void makeCheckpoint(int64_t events = kEvents) {
    // With any earlier checkpoint removed, the file found below must come from this reader and
    // cover the journal as it is now. The check follows eventCount() directly, so the checkpoint
    // has to be in place once the count returns.
    QFile::remove(checkpoint);
    MutationEventLog first(root);
    ASSERT_EQ(first.eventCount(), events);
    ASSERT_TRUE(QFileInfo::exists(checkpoint));
  }
  int64_t journalSize() const { return QFileInfo(journal).size(); }
  void captureLog() {
    setLogSink([this](const QString& line) { logs << line; });
  }

  test::TempHome home;
  QString root, journal, checkpoint;
  QStringList logs;
};

}  // namespace

TEST_F(CheckpointTest, FreshReaderReadsTheTailAndAnswersAsAFullReading) {
  {
    MutationEventLog writer(root);
    // Left open in the prefix: one intent settled later in the tail, one not.
    ASSERT_TRUE(writer.recordIntent(intent(QStringLiteral("intent-open"), QStringLiteral("idem-open"))).isSuccess());
    ASSERT_TRUE(writer.recordIntent(intent(QStringLiteral("intent-later"), QStringLiteral("idem-later"))).isSuccess());
  }
  makeCheckpoint(kEvents + 2);
  {
    MutationEventLog writer(root);
    ASSERT_TRUE(writer.append(tailEvent(QStringLiteral("evt-tail-1"))).isSuccess());
    RecoveryOutcome o{QStringLiteral("outcome-1"), QStringLiteral("intent-later"), QStringLiteral("p"),
                      QStringLiteral("x.md"), RecoveryOutcomeType::intentAbandoned, MicroTime::now(), std::nullopt};
    ASSERT_TRUE(writer.recordOutcome(o).isSuccess());
  }
  // The prefix holds 2000 synthetic events and two intents, and the tail one event and one
  // outcome, each a line of its own: 2004. The append below therefore gets sequence 2005.
  const int64_t total = kEvents + 4;

  // Held, so the answers up to release() must come without the prefix having been verified.
  FreshReader fresh(root, true);
  MutationEventLog& log = fresh.log;
  EXPECT_EQ(log.eventCount(), total);
  auto written = log.append(tailEvent(QStringLiteral("evt-tail-2")));
  ASSERT_TRUE(written.isSuccess());
  EXPECT_TRUE(written.value().written);
  EXPECT_EQ(written.value().event.sequence, total + 1);
  EXPECT_TRUE(chainIsValid(journal));

  // Lookups that reach into the prefix, answered from the checkpoint's
  // tables and the journal's own lines.
  const auto receipt = log.findReceipt(QStringLiteral("idem-synthetic-24"));
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->id, QStringLiteral("rcpt-synthetic-24"));
  EXPECT_FALSE(log.findReceipt(QStringLiteral("idem-never")));
  const QList<MutationEvent> events = log.eventsFor(QStringLiteral("cand-synthetic-100"));
  ASSERT_EQ(events.size(), 4);
  EXPECT_EQ(events[0].eventId, QStringLiteral("evt-propose-cand-synthetic-100"));
  EXPECT_EQ(events[3].eventType, QStringLiteral("candidate_committed"));
  EXPECT_TRUE(log.hasCommitFor(QStringLiteral("cand-synthetic-100")));
  EXPECT_FALSE(log.hasCommitFor(QStringLiteral("cand-tail")));
  // "intent-later" was opened in the prefix and settled in the tail, so this passes only if the
  // outcome is matched against the checkpoint's open intents.
  EXPECT_EQ(log.openIntents(), (QList<CommitIntent>{intent(QStringLiteral("intent-open"), QStringLiteral("idem-open"))}));
  // Must be checked before release() and readAll(), since readAll() goes through the whole journal
  // on this thread.
  EXPECT_LT(fresh.bytesRead, journalSize() / 10);

  fresh.release();
  EXPECT_TRUE(log.problems().isEmpty());
  EXPECT_EQ(log.readAll().size(), total + 1);
  EXPECT_EQ(log.eventCount(), total + 1);
}

// The readers here are not held: these answers need the full index, and a closed gate would make
// them wait for its time limit. Each case opens its own log, so none profits from an index an
// earlier case had built.
TEST_F(CheckpointTest, LookupsTheTablesCannotSettleWaitForTheFullIndex) {
  makeCheckpoint();
  // A duplicate is a success that wrote nothing; a failed append does not count as one.
  const auto notWritten = [](const MutationResult<MutationEventLog::AppendOutcome>& r) {
    return r.isSuccess() && !r.value().written;
  };
  struct Case {
    const char* name;
    std::function<bool(MutationEventLog&)> holds;
  };
  const Case cases[] = {
      {"an event id of the prefix is a duplicate",
       [&](MutationEventLog& log) { return notWritten(log.append(tailEvent(QStringLiteral("evt-propose-cand-synthetic-5")))); }},
      {"a receipt key of the prefix is a duplicate",
       [&](MutationEventLog& log) {
         // The event id is new, so only the receipt key can make this a duplicate.
         return notWritten(log.append(tailEvent(QStringLiteral("evt-commit-again"), event_types::kCandidateCommitted,
                                            QStringLiteral("idem-synthetic-7"))));
       }},
      {"a retried intent whose key the prefix committed is not open",
       [](MutationEventLog& log) {
         // The intent itself is accepted and recorded; it is the receipt already in the prefix
         // under the same key that keeps it from being open.
         return log.recordIntent(intent(QStringLiteral("intent-retry"), QStringLiteral("idem-synthetic-3"))).isSuccess() &&
                log.openIntents().isEmpty();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MutationEventLog log(root);
    EXPECT_TRUE(c.holds(log));
    EXPECT_TRUE(log.problems().isEmpty());
    EXPECT_TRUE(chainIsValid(journal));
  }
}

TEST_F(CheckpointTest, PrefixAlteredBehindTheCheckpointIsReportedAsBefore) {
  struct Case {
    const char* name;
    int line;  // 1-based line whose bytes change (length kept)
  };
  const Case cases[] = {{"first line", 1}, {"middle line", 1000}, {"last line of the prefix", kEvents}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeSyntheticJournal(journal, kEvents, 40);
    makeCheckpoint();
    {
      MutationEventLog writer(root);
      ASSERT_TRUE(writer.append(tailEvent(QStringLiteral("evt-after"))).isSuccess());
    }
    QList<QByteArray> lines = journalLines(journal);
    const QByteArray was = lines[c.line - 1];
    // One digit replaces another, so the file's size and every line's offset stay the same and
    // only the content differs.
    lines[c.line - 1].replace("\"payload\":{\"schema_version\":1", "\"payload\":{\"schema_version\":2");
    // replace() does nothing when the text is not found, so this makes sure the line really
    // changed.
    ASSERT_NE(lines[c.line - 1], was);
    test::writeBytes(journal, lines.join('\n') + '\n');

    captureLog();
    logs.clear();
    MutationEventLog log(root);
    EXPECT_EQ(log.eventCount(), kEvents + 1);
    const QList<JournalProblem> problems = log.problems();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0].lineNumber, c.line + 1);
    EXPECT_EQ(problems[0].reason, QStringLiteral("previous_event_hash does not match the line before"));
    EXPECT_TRUE(logs.filter(QStringLiteral("变更日志第 %1 行读不了").arg(c.line + 1)).size() == 1) << logs.join('\n').toStdString();
    // A journal with a broken chain keeps no checkpoint: every reader reads
    // it whole and reports the break.
    EXPECT_FALSE(QFileInfo::exists(checkpoint));
    MutationEventLog again(root);
    EXPECT_EQ(again.problems().size(), 1);
    ASSERT_TRUE(log.append(tailEvent(QStringLiteral("evt-next"))).isSuccess());
    const QList<QByteArray> now = journalLines(journal);
    // 2000 synthetic events, then "evt-after" as 2001 and this one as 2002. The break further up
    // does not stop the append, and the new line chains to the bytes of the line before it.
    EXPECT_EQ(Json::parse(now.last().toStdString())["sequence"], kEvents + 2);
    EXPECT_EQ(QByteArray::fromStdString(Json::parse(now.last().toStdString())["previous_event_hash"]),
              test::sha256(now[now.size() - 2]));
  }
}

TEST_F(CheckpointTest, JournalCutOrRewrittenUnderTheCheckpointIsReadWhole) {
  struct Case {
    const char* name;
    std::function<void(const QString& journal)> change;
    int events;                   // what the journal then holds
    const char* foundKey;         // a receipt the journal holds
    const char* missingKey;       // one it no longer holds
  };
  // The synthetic journal has four events to a candidate, so the keys mark where it ends: 1000
  // events hold candidates 0 to 249, 2000 hold 0 to 499, and 2400 hold 0 to 599.
  const Case cases[] = {
      {"cut to its first half",
       [](const QString& path) {
         const QList<QByteArray> lines = journalLines(path);
         test::writeBytes(path, lines.mid(0, kEvents / 2).join('\n') + '\n');
       },
       kEvents / 2, "idem-synthetic-100", "idem-synthetic-400"},
      {"rewritten longer", [](const QString& path) { test::writeSyntheticJournal(path, kEvents + 400, 44); },
       kEvents + 400, "idem-synthetic-590", "idem-synthetic-600"},
      {"rewritten as long, chained anew",
       [](const QString& path) {
         const qint64 before = QFileInfo(path).size();
         QByteArray previous(64, '0');
         QByteArray out;
         for (QByteArray line : journalLines(path)) {
           line.replace("2026-03-01T", "2026-03-02T");
           // The searched text is 23 characters long, so this is the position of the first digit
           // of the hash.
           const qsizetype at = line.indexOf("\"previous_event_hash\":\"") + 23;
           line.replace(at, 64, previous);
           // Hashed only after both edits, without the newline, so the next line chains to the
           // final bytes. The result is a valid chain with nothing for problems() to report.
           previous = test::sha256(line);
           out += line + '\n';
         }
         test::writeBytes(path, out);
         // With the size unchanged, a reader cannot tell from the length alone that the checkpoint
         // is stale.
         ASSERT_EQ(QFileInfo(path).size(), before);
       },
       kEvents, "idem-synthetic-499", "idem-synthetic-500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeSyntheticJournal(journal, kEvents, 40);
    makeCheckpoint();
    c.change(journal);

    FreshReader fresh(root);
    EXPECT_EQ(fresh.log.eventCount(), c.events);
    EXPECT_GE(fresh.bytesRead, journalSize());  // read whole
    EXPECT_TRUE(fresh.log.findReceipt(QString::fromLatin1(c.foundKey)));
    EXPECT_FALSE(fresh.log.findReceipt(QString::fromLatin1(c.missingKey)));
    auto appended = fresh.log.append(tailEvent(QStringLiteral("evt-new")));
    ASSERT_TRUE(appended.isSuccess());
    EXPECT_EQ(appended.value().event.sequence, c.events + 1);
    EXPECT_TRUE(chainIsValid(journal));
    EXPECT_TRUE(fresh.log.problems().isEmpty());

    // The checkpoint left behind fits the journal as it is now.
    FreshReader next(root);
    // Only the line appended above lies beyond the new checkpoint, so little is read here.
    EXPECT_EQ(next.log.eventCount(), c.events + 1);
    EXPECT_LT(next.bytesRead, journalSize() / 10);
    EXPECT_TRUE(next.log.problems().isEmpty());
  }
}

TEST_F(CheckpointTest, DamagedCheckpointIsIgnored) {
  makeCheckpoint();
  const QByteArray sound = test::readBytes(checkpoint);
  // Its head (read on opening) and then the rows (read when a lookup needs
  // them); the head's length is the second field.
  const qsizetype head = qsizetype(qFromLittleEndian<quint64>(sound.constData() + 8));
  // Keeps the position flipped for the rows case inside the file and past the head: with a head of
  // 200 in 1000 bytes it would be 600.
  ASSERT_LT(head, sound.size());
  // Takes the bytes by value, so the sound copy is untouched; flipping one bit with XOR changes
  // the byte whatever it held.
  const auto flipped = [](QByteArray b, qsizetype at) -> QByteArray {
    b[at] = char(b[at] ^ 0x40);
    return b;
  };
  struct Case {
    const char* name;
    QByteArray bytes;
    bool seenOnOpening;
  };
  const Case cases[] = {
      {"empty", QByteArray(), true},
      {"not a checkpoint", QByteArray(sound.size(), 'x'), true},
      {"cut short", sound.left(sound.size() - 1), true},
      {"bytes after its end", sound + QByteArray(16, '\0'), true},
      {"another format", QByteArray("PNDJCKP9") + sound.mid(8), true},
      {"a byte of the head changed", flipped(sound, head / 2), true},
      {"a byte of the rows changed", flipped(sound, head + (sound.size() - head) / 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeBytes(checkpoint, c.bytes);

    FreshReader fresh(root);
    EXPECT_EQ(fresh.log.eventCount(), kEvents);
    if (c.seenOnOpening) {
      EXPECT_GE(fresh.bytesRead, journalSize());  // read whole
    }
    const auto receipt = fresh.log.findReceipt(QStringLiteral("idem-synthetic-321"));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->id, QStringLiteral("rcpt-synthetic-321"));
    EXPECT_EQ(fresh.log.eventsFor(QStringLiteral("cand-synthetic-9")).size(), 4);
    EXPECT_TRUE(fresh.log.problems().isEmpty());
    // Replaced by a sound one.
    EXPECT_EQ(test::readBytes(checkpoint), sound);
  }
}
