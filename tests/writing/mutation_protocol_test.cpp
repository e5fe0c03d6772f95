// The mutation protocol end to end on real files: proposal, decision,
// commit, replays, drift, interrupted commits (a child process killed at the
// intent and after the replace), refusals, and project root resolution.
#include "protocol_support.h"
#include "qt_wait.h"
#include "temp_home.h"

#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/protocol_primitives.h"

#include <QDir>

using namespace pnd;
using pnd::test::chainIsValid;
using pnd::test::journalLines;
using pnd::test::runTask;

namespace {

const QString kProject = QStringLiteral("proj-1");
const QString kChapter = QStringLiteral("章节内容/第1章.md");
const QString kAssets = QStringLiteral(".project_meta/assets.json");
const QString kBrief = QStringLiteral(".pendraleth/project.json");

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.root() + QStringLiteral("/novel");
    QDir().mkpath(root);
    registry = std::make_shared<test::FakeRegistry>();
    registry->add(kProject, root);
    protocol = std::make_shared<MutationProtocol>(registry);
  }

  QString path(const QString& rel) const { return root + u'/' + rel; }
  QString journal() const { return path(QStringLiteral(".pendraleth/mutations/events.jsonl")); }
  void put(const QString& rel, const QString& text) {
    QDir().mkpath(QFileInfo(path(rel)).absolutePath());
    test::writeBytes(path(rel), text.toUtf8());
  }
  QString text(const QString& rel) const { return QString::fromUtf8(test::readBytes(path(rel))); }

  ChangeRequest change(const QString& target, const QString& payload, int64_t base = 0,
                       const QString& kind = QStringLiteral("chapter")) const {
    return {kProject, ChangeOrigin::userUi, ChangeAction::replaceText, {target, kind}, base, payload};
  }
  // A proposed and approved change, ready for commit with a kept key.
  CommitRequest approved(const ChangeRequest& r) {
    auto c = protocol->proposeNow(r);
    EXPECT_TRUE(c.isSuccess()) << (c.isFailure() ? c.errorOrNull()->message().toStdString() : "");
    auto d = protocol->decideNow({c.value().id, QStringLiteral("user"), true, QStringLiteral("user_direct_edit"), kProject});
    EXPECT_TRUE(d.isSuccess());
    return {c.value().id, d.value().id, newProtocolId(QStringLiteral("idem")), kProject};
  }
  QStringList eventTypes() const {
    QStringList out;
    for (const QByteArray& l : journalLines(journal())) out << QString::fromStdString(Json::parse(l.toStdString())["event_type"]);
    return out;
  }
  // Runs the commit in a child process and kills it at the step.
  void killCommitAt(const CommitRequest& r, const QString& step) {
    test::ChildProcess child(QStringLiteral("commit"), {{QStringLiteral("PND_CHILD_ROOT"), root},
                                                        {QStringLiteral("PND_CHILD_PROJECT"), kProject},
                                                        {QStringLiteral("PND_CHILD_CANDIDATE"), r.candidateId},
                                                        {QStringLiteral("PND_CHILD_APPROVAL"), r.approvalId},
                                                        {QStringLiteral("PND_CHILD_KEY"), r.idempotencyKey},
                                                        {QStringLiteral("PND_CHILD_STEP"), step}});
    ASSERT_TRUE(child.waitReady());
    child.killNow();
  }

  test::TempHome home;
  QString root;
  std::shared_ptr<test::FakeRegistry> registry;
  std::shared_ptr<MutationProtocol> protocol;
};

QString envelopeText(int64_t revision, const char* payload) {
  return CanonicalEnvelope::make(revision, Json::parse(payload)).canonicalText();
}

}  // namespace

TEST_F(ProtocolTest, DirectEditOfANewFileWritesItWithAReceipt) {
  const QString content = QStringLiteral("第一章\r\n　　天色将明。\n");
  const auto r = protocol->applyUserEditNow(change(kChapter, content, 0));
  ASSERT_TRUE(r.isSuccess()) << r.errorOrNull()->message().toStdString();
  EXPECT_EQ(text(kChapter), content);
  EXPECT_EQ(r.value().beforeRevision, 0);
  EXPECT_EQ(r.value().afterRevision, 1);
  EXPECT_EQ(r.value().afterContentHash, contentHash(content));
  EXPECT_EQ(r.value().affectedPaths, QStringList{kChapter});
  EXPECT_EQ(r.value().receiptHash, receiptHash(r.value().candidateId, r.value().approvalId, r.value().idempotencyKey));
  EXPECT_EQ(eventTypes(), (QStringList{QStringLiteral("candidate_proposed"), QStringLiteral("candidate_approved"),
                                       QStringLiteral("commit_intent"), QStringLiteral("candidate_committed")}));
  const Json proposal = Json::parse(journalLines(journal())[0].toStdString())["payload"];
  EXPECT_EQ(QString::fromStdString(proposal["content"]), content);
  EXPECT_FALSE(proposal.contains("base_hash"));
  const Json approval = Json::parse(journalLines(journal())[1].toStdString())["payload"];
  EXPECT_EQ(approval["candidate_hash"], canonicalHash(CandidateChange::fromJson(proposal).toJson()).toStdString());
}

TEST_F(ProtocolTest, MixedOperationsLeaveAJournalWhoseChainChecksFromRawBytes) {
  put(kChapter, QStringLiteral("旧文"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(protocol->applyUserEditNow(change(kChapter, QStringLiteral("稿%1\t\"引\"\\").arg(i))).isSuccess());
  const CommitRequest req = approved(change(QStringLiteral("小说资料/人物库.md"), QStringLiteral("人物\n")));
  ASSERT_TRUE(protocol->commitNow(req).isSuccess());
  ASSERT_TRUE(protocol->commitNow(req).isSuccess());  // replay: nothing appended
  auto rejected = protocol->proposeNow(change(QStringLiteral("小说资料/世界观.md"), QStringLiteral("x")));
  ASSERT_TRUE(protocol->decideNow({rejected.value().id, QStringLiteral("user"), false, QStringLiteral("p"), kProject}).isSuccess());
  ASSERT_TRUE(protocol->applyUserEditNow(change(kAssets, envelopeText(1, R"({"assets":[]})"), 0, QStringLiteral("project_asset"))).isSuccess());
  EXPECT_EQ(journalLines(journal()).size(), 3 * 4 + 4 + 2 + 4);
  EXPECT_TRUE(chainIsValid(journal()));
}

TEST_F(ProtocolTest, ReplayWithTheSameKeyReturnsTheFirstReceiptAndWritesNothing) {
  const CommitRequest req = approved(change(kChapter, QStringLiteral("一")));
  const auto first = protocol->commitNow(req);
  ASSERT_TRUE(first.isSuccess());
  const QByteArray before = test::readBytes(journal());
  put(kChapter, QStringLiteral("writer changed it since"));
  const auto again = runTask(protocol->commit(req));
  ASSERT_TRUE(again.isSuccess());
  EXPECT_EQ(again.value(), first.value());
  EXPECT_EQ(test::readBytes(journal()), before);
  EXPECT_EQ(text(kChapter), QStringLiteral("writer changed it since"));
}

TEST_F(ProtocolTest, DriftSinceProposalIsRefusedForEveryKindOfTarget) {
  const struct {
    QString target;
    QString initial;
    QString edited;  // empty: the file is deleted instead
  } cases[] = {
      {kChapter, QStringLiteral("旧"), QStringLiteral("别处改过")},
      {kChapter, QStringLiteral("旧"), QString()},
      {kAssets, envelopeText(1, R"({"assets":[]})"), envelopeText(2, R"({"assets":[1]})")},
      {kBrief, QStringLiteral("{\"title\":\"书\"}"), QStringLiteral("{\"title\":\"另一本书\"}")},  // plain JSON
      {kBrief, QStringLiteral("{\"title\":\"书\"}"), QString()},
  };
  for (const auto& c : cases) {
    put(c.target, c.initial);
    const CommitRequest req = approved(change(c.target, QStringLiteral("{\"new\":true}"), 1));
    if (c.edited.isEmpty()) QFile::remove(path(c.target));
    else put(c.target, c.edited);
    const auto r = protocol->commitNow(req);
    ASSERT_TRUE(r.isFailure()) << c.target.toStdString();
    EXPECT_EQ(r.errorOrNull()->kind(), MutationErrorCode::revisionConflict);
    EXPECT_TRUE(r.errorOrNull()->message().startsWith(QStringLiteral("REVISION_CONFLICT: ") + c.target +
                                                      QStringLiteral(" drifted since proposal (base=")));
    EXPECT_EQ(r.errorOrNull()->message().endsWith(QStringLiteral(" current=null)")), c.edited.isEmpty());
    EXPECT_EQ(text(c.target), c.edited);  // the other change is kept
  }
}

TEST_F(ProtocolTest, DecisionsRecordTheRequestAndARejectedCandidateIsNeverWritten) {
  auto c = protocol->proposeNow(change(kChapter, QStringLiteral("AI 稿")));
  ASSERT_TRUE(c.isSuccess());
  const auto d = protocol->decideNow({c.value().id, QStringLiteral("writer-7"), false, QStringLiteral("review_dialog"), kProject});
  ASSERT_TRUE(d.isSuccess());
  EXPECT_FALSE(d.value().approved);
  EXPECT_EQ(d.value().actorId, QStringLiteral("writer-7"));
  EXPECT_EQ(d.value().policy, QStringLiteral("review_dialog"));
  const auto r = protocol->commitNow({c.value().id, d.value().id, QStringLiteral("idem-x"), kProject});
  ASSERT_TRUE(r.isFailure());
  EXPECT_EQ(r.errorOrNull()->code(), QStringLiteral("APPROVAL_REQUIRED"));
  EXPECT_FALSE(QFileInfo::exists(path(kChapter)));
  // Nor can a later approval bring it back.
  const auto late = protocol->decideNow({c.value().id, QStringLiteral("user"), true, QStringLiteral("p"), kProject});
  ASSERT_TRUE(late.isFailure());
  EXPECT_EQ(late.errorOrNull()->message(), QStringLiteral("ILLEGAL_TRANSITION: rejected \u2192 approved"));
}

TEST_F(ProtocolTest, DecidingAgainOrAfterACommitGivesResultsNotExceptions) {
  const CommitRequest req = approved(change(kChapter, QStringLiteral("一")));
  const auto second = protocol->decideNow({req.candidateId, QStringLiteral("user"), true, QStringLiteral("p"), kProject});
  ASSERT_TRUE(second.isSuccess());
  ASSERT_TRUE(protocol->commitNow(req).isSuccess());
  const auto afterCommit = protocol->decideNow({req.candidateId, QStringLiteral("user"), true, QStringLiteral("p"), kProject});
  ASSERT_TRUE(afterCommit.isFailure());
  EXPECT_EQ(afterCommit.errorOrNull()->code(), QStringLiteral("ILLEGAL_TRANSITION"));
  EXPECT_EQ(afterCommit.errorOrNull()->message(), QStringLiteral("ILLEGAL_TRANSITION: committed \u2192 approved"));
}

TEST_F(ProtocolTest, ApprovalsBindToTheirOwnCandidate) {
  const CommitRequest a = approved(change(kChapter, QStringLiteral("甲")));
  auto b = protocol->proposeNow(change(kChapter, QStringLiteral("乙")));
  ASSERT_TRUE(b.isSuccess());
  // Copy a's decision into b's history, as a confused caller might.
  for (const MutationEvent& e : MutationEventLog::forRoot(root)->eventsFor(a.candidateId)) {
    if (e.eventType != QLatin1String("candidate_approved")) continue;
    MutationEvent copy = e;
    copy.eventId = QStringLiteral("evt-decide-copied");
    copy.aggregateId = b.value().id;
    ASSERT_TRUE(MutationEventLog::forRoot(root)->append(copy).isSuccess());
  }
  const auto r = protocol->commitNow({b.value().id, a.approvalId, QStringLiteral("idem-b"), kProject});
  ASSERT_TRUE(r.isFailure());
  EXPECT_EQ(r.errorOrNull()->message(), QStringLiteral("BINDING_MISMATCH: approval no longer valid"));
  const auto missing = protocol->commitNow({b.value().id, QStringLiteral("appr-none"), QStringLiteral("idem-c"), kProject});
  EXPECT_EQ(missing.errorOrNull()->message(), QStringLiteral("APPROVAL_REQUIRED: no matching approval for ") + b.value().id);
  const auto unknown = protocol->commitNow({QStringLiteral("cand-none"), a.approvalId, QStringLiteral("idem-d"), kProject});
  EXPECT_EQ(unknown.errorOrNull()->message(), QStringLiteral("Candidate not found: cand-none"));
}

TEST_F(ProtocolTest, CommitKilledAfterItsIntentIsAbandonedOnRetryThenCommits) {
  for (const QString& target : {kChapter, kAssets}) {
    const QString before = target == kAssets ? envelopeText(1, R"({"assets":[]})") : QStringLiteral("旧章");
    const QString after = target == kAssets ? envelopeText(2, R"({"assets":[{"id":"x"}]})") : QStringLiteral("新章");
    put(target, before);
    const CommitRequest req = approved(change(target, after, 1));
    killCommitAt(req, QStringLiteral("intent"));
    EXPECT_EQ(text(target), before);

    const auto retry = protocol->commitNow(req);
    ASSERT_TRUE(retry.isFailure());
    EXPECT_EQ(retry.errorOrNull()->kind(), MutationErrorCode::unresolvedRecovery);
    EXPECT_TRUE(retry.errorOrNull()->message().endsWith(QStringLiteral(" abandoned at base; retry commit")));

    const auto again = protocol->commitNow(req);
    ASSERT_TRUE(again.isSuccess()) << again.errorOrNull()->message().toStdString();
    EXPECT_EQ(text(target), after);
    // The second attempt wrote its own intent before touching the file.
    const QStringList types = eventTypes();
    EXPECT_EQ(types.mid(types.size() - 4), (QStringList{QStringLiteral("commit_intent"), QStringLiteral("recovery_outcome"),
                                                        QStringLiteral("commit_intent"), QStringLiteral("candidate_committed")}));
  }
  EXPECT_TRUE(chainIsValid(journal()));
}

TEST_F(ProtocolTest, CommitKilledAfterTheReplaceIsCompletedOnRetry) {
  for (const QString& target : {kChapter, kAssets}) {
    const QString after = target == kAssets ? envelopeText(1, R"({"assets":[{"id":"y"}]})") : QStringLiteral("新章\r\n");
    const CommitRequest req = approved(change(target, after, 0));
    killCommitAt(req, QStringLiteral("replaced"));
    EXPECT_EQ(text(target), after);

    const auto retry = protocol->commitNow(req);
    ASSERT_TRUE(retry.isSuccess()) << retry.errorOrNull()->message().toStdString();
    EXPECT_EQ(retry.value().idempotencyKey, req.idempotencyKey);
    EXPECT_EQ(retry.value().afterRevision, 1);
    const Json outcome = Json::parse(journalLines(journal()).last().toStdString())["payload"];
    EXPECT_EQ(outcome["outcome"], "receipt_completed");
    EXPECT_EQ(outcome["reason"], "stale intent completed on retry");
    // And it is a receipt like any other: replays return it.
    EXPECT_EQ(protocol->commitNow(req).value(), retry.value());
  }
}

TEST_F(ProtocolTest, AnInterruptedCommitWhoseTargetChangedAgainIsFrozen) {
  put(kChapter, QStringLiteral("旧"));
  const CommitRequest req = approved(change(kChapter, QStringLiteral("新"), 1));
  killCommitAt(req, QStringLiteral("intent"));
  put(kChapter, QStringLiteral("第三种内容"));
  const auto r = protocol->commitNow(req);
  ASSERT_TRUE(r.isFailure());
  EXPECT_EQ(r.errorOrNull()->message(), QStringLiteral("UNRESOLVED_RECOVERY: target ") + kChapter +
                                            QStringLiteral(" is indeterminate and frozen; user decision required"));
  EXPECT_EQ(text(kChapter), QStringLiteral("第三种内容"));
}

TEST_F(ProtocolTest, APathLeavingTheNovelIsRefusedAtProposalWithNothingRecorded) {
  const QString outside = home.root() + QStringLiteral("/outside");
  QDir().mkpath(outside);
  ASSERT_TRUE(QFile::link(outside, path(QStringLiteral("小说资料"))));
  const auto r = protocol->proposeNow(change(QStringLiteral("小说资料/人物库.md"), QStringLiteral("x")));
  ASSERT_TRUE(r.isFailure());
  EXPECT_EQ(r.errorOrNull()->kind(), MutationErrorCode::pathEscape);
  EXPECT_FALSE(QFileInfo::exists(journal()));
}

TEST_F(ProtocolTest, UnreadableJournalRecordsEndInAResult) {
  auto c = protocol->proposeNow(change(kChapter, QStringLiteral("一")));
  ASSERT_TRUE(c.isSuccess());
  MutationEvent foreign;
  foreign.eventId = QStringLiteral("evt-propose-newer");
  foreign.eventType = QStringLiteral("candidate_proposed");
  foreign.aggregateId = QStringLiteral("cand-newer");
  foreign.payload = Json::parse(R"({"schema_version":2,"id":"cand-newer"})");
  ASSERT_TRUE(MutationEventLog::forRoot(root)->append(foreign).isSuccess());
  const auto r = protocol->decideNow({QStringLiteral("cand-newer"), QStringLiteral("user"), true, QStringLiteral("p"), kProject});
  ASSERT_TRUE(r.isFailure());
  EXPECT_EQ(r.errorOrNull()->kind(), MutationErrorCode::migrationRequired);
  EXPECT_EQ(r.errorOrNull()->message(), QStringLiteral("UnsupportedSchemaVersionException(CandidateChange: schema_version=2)"));
}

TEST_F(ProtocolTest, ProjectIdsResolveToExactlyOneExistingFolder) {
  const QString gone = home.root() + QStringLiteral("/deleted");
  registry->entries = {
      {kProject, QStringLiteral("  ") + root + QStringLiteral(" \t"), std::nullopt},
      {QStringLiteral("twin"), root, std::nullopt},
      {QStringLiteral("twin"), home.root(), std::nullopt},
      {QStringLiteral("gone"), gone, std::nullopt},
      {QStringLiteral("blank"), QStringLiteral("  "), std::nullopt},
      {QStringLiteral("damaged"), QString(), QStringLiteral("bad record")},
      {QString(), QString(), QStringLiteral("a record without a readable id")},
  };
  const ProjectRootResolver& resolver = protocol->resolver();
  const auto ok = resolver.resolveProjectRoot(kProject);
  ASSERT_TRUE(ok.isSuccess());  // the damaged records of other novels do not matter
  EXPECT_EQ(ok.value(), (ResolvedProjectRoot{kProject, root}));
  const struct {
    QString id;
    QString message;
  } cases[] = {
      {QStringLiteral("   "), QStringLiteral("Project root not found for    : project ID is empty")},
      {QStringLiteral("twin"), QStringLiteral("Multiple project roots claim stable project ID twin")},
      {QStringLiteral("gone"), QStringLiteral("Project root not found for gone: registered project root is unavailable")},
      {QStringLiteral("blank"), QStringLiteral("Project root not found for blank: registered project has no directory")},
      {QStringLiteral("PROJ-1"), QStringLiteral("Unable to read the project registry for PROJ-1")},  // may be the id-less record
      {QStringLiteral("damaged"), QStringLiteral("Unable to read the project registry for damaged")},
  };
  for (const auto& c : cases) {
    const auto r = resolver.resolveProjectRoot(c.id);
    ASSERT_TRUE(r.isFailure()) << c.id.toStdString();
    EXPECT_EQ(r.errorOrNull()->message(), c.message);
  }
  registry->entries.removeLast();
  EXPECT_EQ(resolver.resolveProjectRoot(QStringLiteral("PROJ-1")).errorOrNull()->message(),
            QStringLiteral("Project root not found for PROJ-1: no registered project has this identity"));
  const int calls = registry->listCalls;
  (void)resolver.resolveProjectRoot(QStringLiteral(""));
  EXPECT_EQ(registry->listCalls, calls);
  registry->listFails = true;
  EXPECT_EQ(resolver.resolveProjectRoot(kProject).errorOrNull()->kind(), MutationErrorCode::storageFailure);
  // Nothing is created for a novel whose folder is gone.
  EXPECT_TRUE(protocol->applyUserEditNow({QStringLiteral("gone"), ChangeOrigin::userUi, ChangeAction::createText,
                                          {kChapter, QStringLiteral("chapter")}, 0, QStringLiteral("x")})
                  .isFailure());
  EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST_F(ProtocolTest, AsynchronousOperationsComeBackOnTheLoop) {
  const auto r = runTask(protocol->applyUserEdit(change(kChapter, QStringLiteral("异步"))));
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(text(kChapter), QStringLiteral("异步"));
  auto c = runTask(protocol->propose(change(kChapter, QStringLiteral("再改"))));
  ASSERT_TRUE(c.isSuccess());
  auto d = runTask(protocol->decide({c.value().id, QStringLiteral("user"), true, QStringLiteral("p"), kProject}));
  ASSERT_TRUE(d.isSuccess());
  EXPECT_TRUE(runTask(protocol->commit({c.value().id, d.value().id, QStringLiteral("idem-async"), kProject})).isSuccess());
  EXPECT_EQ(text(kChapter), QStringLiteral("再改"));
}

TEST_F(ProtocolTest, ANewProcessOnACheckpointedJournalDecidesAndCommitsACandidateOfItsPrefix) {
  QDir().mkpath(QFileInfo(journal()).absolutePath());
  test::writeSyntheticJournal(journal(), 2000, 40);
  auto c = protocol->proposeNow(change(kChapter, QStringLiteral("第一章 新稿")));
  ASSERT_TRUE(c.isSuccess());
  // A checkpoint whose prefix holds the proposal.
  const QString checkpoint = path(QStringLiteral(".pendraleth/mutations/events.checkpoint"));
  QFile::remove(checkpoint);
  ASSERT_EQ(MutationEventLog(root).eventCount(), 2001);
  ASSERT_TRUE(QFileInfo::exists(checkpoint));

  const QString key = newProtocolId(QStringLiteral("idem"));
  test::ChildProcess child(QStringLiteral("decide-commit"), {{QStringLiteral("PND_CHILD_ROOT"), root},
                                                             {QStringLiteral("PND_CHILD_PROJECT"), kProject},
                                                             {QStringLiteral("PND_CHILD_CANDIDATE"), c.value().id},
                                                             {QStringLiteral("PND_CHILD_KEY"), key}});
  ASSERT_TRUE(child.finishedOk());
  EXPECT_EQ(text(kChapter), QStringLiteral("第一章 新稿"));
  EXPECT_TRUE(chainIsValid(journal()));
  const auto receipt = MutationEventLog::forRoot(root)->findReceipt(key);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->candidateId, c.value().id);
  EXPECT_EQ(eventTypes().mid(2001), (QStringList{QStringLiteral("candidate_approved"), QStringLiteral("commit_intent"),
                                                QStringLiteral("candidate_committed")}));
}

// A writer that takes no chapter or material texts (the program's) makes
// the protocol refuse them before anything is written; its
// structured files still go through.
TEST_F(ProtocolTest, AWriterThatTakesNoDocumentTextsRefusesChaptersAndMaterials) {
  class StructuredOnly : public AtomicTextWriter {
   public:
    bool takesDocumentTexts() const override { return false; }
  };
  protocol = std::make_shared<MutationProtocol>(registry, std::make_shared<StructuredOnly>());
  put(kChapter, QStringLiteral("旧文"));
  for (const QString& target : {kChapter, QStringLiteral("小说资料/人物库.md"), QStringLiteral("章节内容\\第2章.md")}) {
    SCOPED_TRACE(target.toStdString());
    const auto r = protocol->applyUserEditNow(change(target, QStringLiteral("新文")));
    ASSERT_TRUE(r.isFailure());
    EXPECT_TRUE(r.errorOrNull()->message().contains(QStringLiteral("只经文稿的写入口写"))) << r.errorOrNull()->message().toStdString();
  }
  EXPECT_EQ(text(kChapter), QStringLiteral("旧文"));
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("小说资料/人物库.md"))));
  EXPECT_TRUE(protocol->applyUserEditNow(change(kAssets, envelopeText(1, R"({"assets":[]})"), 0, QStringLiteral("project_asset")))
                  .isSuccess());
  // A file merely named like the folders, at the top level, is no chapter.
  EXPECT_TRUE(protocol->applyUserEditNow(change(QStringLiteral("章节内容.md"), QStringLiteral("目录"))).isSuccess());
}
