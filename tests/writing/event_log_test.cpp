// The change journal on real files: chain, duplicates, torn and damaged
// lines, other writers of the same file, a large journal.
#include "protocol_support.h"
#include "temp_home.h"

#include "writing/protocol/mutation_event_log.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <set>

using namespace pnd;
using pnd::test::chainIsValid;
using pnd::test::journalLines;

namespace {

// Only the id is required. The other defaults give a keyless approval, so two calls differ just by
// id unless a test asks for more. All events share the aggregate cand-x.
MutationEvent event(const QString& id, const char* type = event_types::kCandidateApproved,
                    std::optional<QString> key = std::nullopt, Json payload = Json::object({{"n", 1}})) {
  MutationEvent e;
  e.eventId = id;
  e.eventType = QString::fromLatin1(type);
  e.aggregateId = QStringLiteral("cand-x");
  e.idempotencyKey = std::move(key);
  e.payload = std::move(payload);
  return e;
}

// Gives each test its own empty novel folder and one log object over it. Tests that need a second
// writer build another MutationEventLog on the same root, or start a child process with that root
// in its environment.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.root() + QStringLiteral("/novel");
    // Only the novel folder is made here. The hidden .pendraleth folder is left to the first
    // append, which the first test depends on.
    QDir().mkpath(root);
    log = MutationEventLog::forRoot(root);
  }
  // A skipped duplicate also counts as success here; a test that cares whether a line was written
  // must look at the outcome's written flag. The ASSERT leaves only this helper, so a failed
  // append marks the test as failed but does not stop it.
  void append(const MutationEvent& e) { ASSERT_TRUE(log->append(e).isSuccess()); }

  // Declared before the log so that it is destroyed after it.
  test::TempHome home;
  QString root;
  std::shared_ptr<MutationEventLog> log;
};

}  // namespace

TEST_F(JournalTest, FirstAppendStartsTheChainAndReadersCreateNothing) {
  // The reads come before any append on purpose: the check after them shows that looking at a
  // journal that does not exist yet leaves no folder behind.
  EXPECT_TRUE(log->readAll().isEmpty());
  EXPECT_TRUE(log->openIntents().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/.pendraleth")));

  append(event(QStringLiteral("evt-1")));
  const QList<QByteArray> lines = journalLines(log->filePath());
  ASSERT_EQ(lines.size(), 1);
  const Json j = Json::parse(lines[0].toStdString());
  EXPECT_EQ(j["sequence"], 1);
  // There is no earlier line to hash, so the chain starts from 64 zeros, as long as a SHA-256
  // digest in hex.
  EXPECT_EQ(j["previous_event_hash"], std::string(64, '0'));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The order counts as well as the names: the list is not alphabetical, so a JSON type that sorts
  // its keys would fail here. The hashes are taken over the raw bytes of a line, which makes key
  // order part of the format.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "sequence", "event_id", "event_type", "aggregate_id",
                                            "timestamp", "payload_hash", "previous_event_hash", "payload"}));
  EXPECT_TRUE(QString::fromStdString(j["timestamp"]).endsWith(u'Z'));
}

// A novel whose hidden folder is a link out of it (a copied novel, a planted
// link): the journal refuses with a clear line, and neither the mutations
// folder, its lock, its events nor a checkpoint appear outside.
TEST_F(JournalTest, AHiddenFolderLeadingOutIsRefusedAndNothingIsWrittenThere) {
  const QString outside = home.root() + QStringLiteral("/外面");
  for (const bool withMutations : {false, true}) {
    // First round: the link's target is an empty folder, so the journal would have to create
    // mutations there. Second round: mutations already exists, so the refusal can't depend on that
    // folder being absent.
    QDir(outside).removeRecursively();
    QDir().mkpath(outside + (withMutations ? QStringLiteral("/mutations") : QString()));
    // Removes the link left by the first round, not the folder it points to; QFile::link fails
    // when its name is already taken.
    QFile::remove(root + QStringLiteral("/.pendraleth"));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/.pendraleth")));
    const QStringList before = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const MutationResult<MutationEventLog::AppendOutcome> appended = log->append(event(QStringLiteral("evt-1")));
    ASSERT_TRUE(appended.isFailure()) << withMutations;
    EXPECT_TRUE(appended.errorOrNull()->message().contains(QStringLiteral("指向小说外面"))) << withMutations;
    // The two paths refuse differently: append returns a failure with a message, while readAll has
    // no result to carry one and throws.
    EXPECT_THROW(log->readAll(), std::runtime_error);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    // The listing compared above goes one level deep and would miss a file put inside mutations,
    // so that folder is checked on its own.
    if (withMutations) {
      EXPECT_TRUE(QDir(outside + QStringLiteral("/mutations")).isEmpty());
    }
  }
}

TEST_F(JournalTest, ChainHoldsOverRawBytesWithAwkwardPayloads) {
  // The keys run z, a, m, so any sorting on the way to the file would show. The text mixes
  // characters JSON must escape (quote, backslash, tab, line feed, a control byte) with a
  // four-byte UTF-8 character; an unescaped line feed would split the event over two lines.
  const Json awkward = Json::object({{"z", "引号\"反斜杠\\ 制表\t 换行\n \x01 \xF0\x9F\x98\x80 /"},
                                     {"a", Json::array({1, -2, 3.5, nullptr, true})},
                                     {"m", Json::object({{"b", 1}, {"a", 2}})}});
  // Events 0, 3, 6 and 9 are intents, each with its own key; the other eight are approvals without
  // one. No id or key repeats, so all twelve must be written.
  for (int i = 0; i < 12; ++i)
    append(event(QStringLiteral("evt-%1").arg(i), i % 3 == 0 ? event_types::kCommitIntent : event_types::kCandidateApproved,
                 i % 3 == 0 ? std::optional<QString>(QStringLiteral("idem-%1").arg(i)) : std::nullopt, awkward));
  EXPECT_TRUE(chainIsValid(log->filePath()));
  EXPECT_EQ(log->readAll().size(), 12);
  EXPECT_TRUE(log->problems().isEmpty());
  // Keys keep their stored order inside the line (the journal never sorts).
  EXPECT_TRUE(journalLines(log->filePath())[0].contains("\"payload\":{\"z\":"));
}

// Two duplicate rules meet here: a repeated event id is skipped, and so is a second commit under a
// key already committed, even with a new id. Intents are exempt from the key rule. Seven appends
// therefore leave five lines.
TEST_F(JournalTest, SkipsDuplicatesButWritesEveryIntent) {
  append(event(QStringLiteral("evt-a")));
  append(event(QStringLiteral("evt-a")));
  append(event(QStringLiteral("evt-commit-1"), event_types::kCandidateCommitted, QStringLiteral("idem-1")));
  auto again = log->append(event(QStringLiteral("evt-commit-2"), event_types::kCandidateCommitted, QStringLiteral("idem-1")));
  ASSERT_TRUE(again.isSuccess());
  // Skipping is not an error: the call succeeds and only this flag tells that nothing was added.
  EXPECT_FALSE(again.value().written);
  // Each attempt's intent is its own write-ahead record, whatever its key.
  append(event(QStringLiteral("evt-intent-1"), event_types::kCommitIntent, QStringLiteral("idem-2")));
  append(event(QStringLiteral("evt-intent-2"), event_types::kCommitIntent, QStringLiteral("idem-2")));
  // The key idem-1 already has its commit from above, and the intent is still written.
  append(event(QStringLiteral("evt-intent-3"), event_types::kCommitIntent, QStringLiteral("idem-1")));
  const QList<MutationEvent> all = log->readAll();
  QStringList ids;
  for (const auto& e : all) ids << e.eventId;
  EXPECT_EQ(ids, (QStringList{QStringLiteral("evt-a"), QStringLiteral("evt-commit-1"), QStringLiteral("evt-intent-1"),
                              QStringLiteral("evt-intent-2"), QStringLiteral("evt-intent-3")}));
  EXPECT_TRUE(chainIsValid(log->filePath()));
}

TEST_F(JournalTest, OpenIntentsSettleByOutcomeOrReceiptAnywhere) {
  CommitIntent a{QStringLiteral("intent-a"), QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("x.md"), 0, 1,
                 QStringLiteral("h"), QStringLiteral("k1"), {}};
  // a and b share the key k1 and differ only by id, like two attempts at one commit; c gets k2.
  // This lets the test tell settling by intent id from settling by key.
  CommitIntent b = a, c = a;
  b.id = QStringLiteral("intent-b");
  c.id = QStringLiteral("intent-c");
  c.idempotencyKey = QStringLiteral("k2");
  ASSERT_TRUE(log->recordIntent(a).isSuccess());
  ASSERT_TRUE(log->recordIntent(b).isSuccess());
  ASSERT_TRUE(log->recordIntent(c).isSuccess());
  EXPECT_EQ(log->openIntents(), (QList<CommitIntent>{a, b, c}));
  // An outcome names one intent by its id, so it closes c alone and leaves a and b open.
  RecoveryOutcome o{QStringLiteral("outcome-1"), c.id, QStringLiteral("p"), QStringLiteral("x.md"),
                    RecoveryOutcomeType::intentAbandoned, MicroTime::now(), std::nullopt};
  ASSERT_TRUE(log->recordOutcome(o).isSuccess());
  EXPECT_EQ(log->openIntents(), (QList<CommitIntent>{a, b}));
  // One receipt with a key settles every intent with that key.
  CommitReceipt r;
  r.id = QStringLiteral("rcpt-1");
  r.idempotencyKey = QStringLiteral("k1");
  append(event(QStringLiteral("evt-commit-rcpt-1"), event_types::kCandidateCommitted, r.idempotencyKey, r.toJson()));
  EXPECT_TRUE(log->openIntents().isEmpty());
  EXPECT_EQ(log->findReceipt(QStringLiteral("k1")), r);
  // c was settled by its outcome, not by a commit, so its key has no receipt.
  EXPECT_FALSE(log->findReceipt(QStringLiteral("k2")));
}

TEST_F(JournalTest, DamagedLineIsSkippedAndReportedNotHidingLaterLines) {
  append(event(QStringLiteral("evt-1")));
  // An older writer glued an event onto a torn line: one undecodable line.
  test::writeBytes(log->filePath(), "{\"schema_version\":1,\"seq{\"broken\n", true);
  MutationEventLog other(root);  // another process appending after it
  ASSERT_TRUE(other.append(event(QStringLiteral("evt-2"))).isSuccess());
  ASSERT_TRUE(other.append(event(QStringLiteral("evt-3"))).isSuccess());

  QStringList ids;
  for (const auto& e : log->readAll()) ids << e.eventId;
  EXPECT_EQ(ids, (QStringList{QStringLiteral("evt-1"), QStringLiteral("evt-2"), QStringLiteral("evt-3")}));
  const QList<JournalProblem> problems = log->problems();
  ASSERT_EQ(problems.size(), 1);
  EXPECT_EQ(problems[0].lineNumber, 2);
  // The events after it chain from the last readable event.
  const QList<QByteArray> lines = journalLines(log->filePath());
  // lines[0] is evt-1, lines[1] the damaged one and lines[2] evt-2, whose hash must skip back over
  // the damage. The damaged line uses up no sequence number either: evt-3 is the fourth line but
  // has sequence 3.
  EXPECT_EQ(QByteArray::fromStdString(Json::parse(lines[2].toStdString())["previous_event_hash"]), test::sha256(lines[0]));
  EXPECT_EQ(Json::parse(lines[3].toStdString())["sequence"], 3);
}

TEST_F(JournalTest, CompleteLastLineWithoutLineFeedIsReadAndEndedBeforeTheNextAppend) {
  append(event(QStringLiteral("evt-1")));
  QByteArray bytes = test::readBytes(log->filePath());
  // Drops the line feed only, so the JSON is still whole. Unlike a torn line, this one must be
  // kept, and the next append has to end it first or both events would share one line.
  bytes.chop(1);
  test::writeBytes(log->filePath(), bytes);
  EXPECT_EQ(log->readAll().size(), 1);
  append(event(QStringLiteral("evt-2")));
  EXPECT_EQ(journalLines(log->filePath()).size(), 2);
  EXPECT_TRUE(chainIsValid(log->filePath()));
}

TEST_F(JournalTest, LineTornByAKilledWriterMovesAsideAndTheChainGoesOn) {
  append(event(QStringLiteral("evt-1")));
  append(event(QStringLiteral("evt-2")));
  {
    // The child stops halfway through evt-torn, and the kill gives it no chance to finish or tidy
    // up.
    test::ChildProcess child(QStringLiteral("torn"), {{QStringLiteral("PND_CHILD_ROOT"), root}});
    ASSERT_TRUE(child.waitReady());
    child.killNow();
  }
  const QByteArray torn = test::readBytes(log->filePath());
  ASSERT_FALSE(torn.endsWith('\n'));  // the child died in the middle of its line

  // Reading copes with the torn tail by itself: two events and one problem, before any append has
  // repaired the file.
  EXPECT_EQ(log->readAll().size(), 2);
  ASSERT_EQ(log->problems().size(), 1);
  append(event(QStringLiteral("evt-3")));
  const QList<MutationEvent> all = log->readAll();
  ASSERT_EQ(all.size(), 3);
  // The torn line had already claimed sequence 3. It never became an event, so the number is given
  // out again.
  EXPECT_EQ(all[2].sequence, 3);
  EXPECT_TRUE(chainIsValid(log->filePath()));
  const QByteArray quarantined = test::readBytes(log->quarantinePath());
  EXPECT_TRUE(quarantined.startsWith("{\"schema_version\":1,\"sequence\":3,\"event_id\":\"evt-torn\""));
  // Without its last byte, the quarantine must equal the tail of the damaged journal, so the
  // fragment was moved byte for byte, with one byte added after it.
  EXPECT_TRUE(torn.endsWith(quarantined.chopped(1)));
}

TEST_F(JournalTest, TwoProcessesAppendingAtOnceKeepOneLinearChain) {
  const int perChild = 150;
  {
    test::ChildProcess a(QStringLiteral("append"), {{QStringLiteral("PND_CHILD_ROOT"), root},
                                                    {QStringLiteral("PND_CHILD_COUNT"), QString::number(perChild)},
                                                    {QStringLiteral("PND_CHILD_PREFIX"), QStringLiteral("a")}});
    test::ChildProcess b(QStringLiteral("append"), {{QStringLiteral("PND_CHILD_ROOT"), root},
                                                    {QStringLiteral("PND_CHILD_COUNT"), QString::number(perChild)},
                                                    {QStringLiteral("PND_CHILD_PREFIX"), QStringLiteral("b")}});
    // The parent appends while the children may still be running, so up to three processes compete
    // for the next sequence number and the previous hash.
    for (int i = 0; i < 50; ++i) append(event(QStringLiteral("evt-parent-%1").arg(i)));
    // Both children must be done before the journal is counted.
    ASSERT_TRUE(a.finishedOk());
    ASSERT_TRUE(b.finishedOk());
  }
  EXPECT_TRUE(chainIsValid(log->filePath()));
  const QList<MutationEvent> all = log->readAll();
  std::set<QString> ids;
  for (const auto& e : all) ids.insert(e.eventId);
  EXPECT_EQ(all.size(), 2 * perChild + 50);
  // The total alone, 2 * 150 + 50 = 350, could hide one lost event behind one written twice; 350
  // different ids rule that out.
  EXPECT_EQ(ids.size(), size_t(2 * perChild + 50));
}

TEST_F(JournalTest, AppendsFromTwoThreadsOnOneObjectAreConsecutive) {
  auto f1 = QtConcurrent::run([&] {
    // Results are dropped in the worker threads; a failed append shows up as a count below 80. The
    // t1 and t2 prefixes keep the duplicate rule from skipping anything.
    for (int i = 0; i < 40; ++i) (void)log->append(event(QStringLiteral("evt-t1-%1").arg(i)));
  });
  auto f2 = QtConcurrent::run([&] {
    for (int i = 0; i < 40; ++i) (void)log->append(event(QStringLiteral("evt-t2-%1").arg(i)));
  });
  f1.waitForFinished();
  f2.waitForFinished();
  EXPECT_EQ(log->eventCount(), 80);
  EXPECT_TRUE(chainIsValid(log->filePath()));
}

TEST_F(JournalTest, HundredThousandEventJournal) {
  // The synthetic journal is written straight to the file, without an append that would have made
  // the folder.
  QDir().mkpath(log->folderPath());
  test::writeSyntheticJournal(log->filePath(), 100'000, 40);
  EXPECT_EQ(log->eventCount(), 100'000);
  EXPECT_TRUE(log->problems().isEmpty());
  const auto receipt = log->findReceipt(QStringLiteral("idem-synthetic-24999"));
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->id, QStringLiteral("rcpt-synthetic-24999"));
  EXPECT_TRUE(log->openIntents().isEmpty());
  EXPECT_EQ(log->eventsFor(QStringLiteral("cand-synthetic-777")).size(), 4);

  // Another writer's append is picked up from the tail, and ours chains on.
  MutationEventLog other(root);
  // log has already read the journal at this point, so its view is one event behind. If its own
  // append trusted that view, it would reuse sequence 100,001 and chain from the wrong line.
  ASSERT_TRUE(other.append(event(QStringLiteral("evt-other"))).isSuccess());
  append(event(QStringLiteral("evt-mine")));
  EXPECT_EQ(log->eventCount(), 100'002);
  const QList<QByteArray> lines = journalLines(log->filePath());
  const Json last = Json::parse(lines.last().toStdString());
  EXPECT_EQ(last["sequence"], 100'002);
  // The line before the last is evt-other, so evt-mine must carry the hash of a line this object
  // did not write.
  EXPECT_EQ(QByteArray::fromStdString(last["previous_event_hash"]), test::sha256(lines[lines.size() - 2]));
}
