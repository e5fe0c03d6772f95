// The candidate-first generation end to end: a loopback model server
// streams the chapter, the candidate is adopted through the manuscript
// store under the project lock, and the result is checked from outside.
#include "pipeline_fixture.h"

#include <QFile>

using namespace pnd;
using namespace pnd::test;

namespace {

// Each test gets its own world with a model server, a novel on disk and a manuscript store. A test
// scripts the server's reply, runs a flow to its end through generate, and then checks the files
// and the stored workflow record. The server must have started, or the test stops in SetUp.
class GenerationFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(w.model.started); }

  QList<FirstChapterProgress> generate(SafeGenerationFlow& flow, const QString& instruction = {}) {
    return drainProgress(flow.run(w.request(instruction)));
  }
  static QStringList stages(const QList<FirstChapterProgress>& events) {
    QStringList out;
    for (const auto& e : events)
      if (!e.textChunk) out << valueName(e.stage);
    return out;
  }

  PipelineWorld w;
};

const QString kChapterText = QStringLiteral("# 第1章 雪夜\n\n　　北风卷着雪粒打在窗纸上，林照握紧了手里的旧剑，屋外传来马蹄声。");

}  // namespace

TEST_F(GenerationFlowTest, GeneratedCandidateIsAdoptedAfterTheChapterIsKeptAsAVersion) {
  const QByteArray before = readAt(w.chapterPath());
  // The three parts meet at 10 and 17 with no gap or overlap, so joining the chunks must give back
  // the whole text.
  w.model.set({200, {kChapterText.left(10), kChapterText.mid(10, 7), kChapterText.mid(17)}});
  auto flow = w.flow();
  const auto events = generate(*flow);
  ASSERT_EQ(stages(events), (QStringList{"readingAssets", "generating", "candidateReady", "waitingForConfirmation"}));
  EXPECT_EQ(collectedText(events), kChapterText);
  const QString candidateId = *events.last().candidateId;

  // The true confirms the replacement in advance. Without it, adoption can come back asking for
  // confirmation, as the test with the shorter candidate shows.
  const AdoptOutcome outcome = runTask(flow->adopt(candidateId, {true}));
  ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
  EXPECT_EQ(outcome.message, QStringLiteral("已安全采纳"));

  // From outside: the chapter file holds the candidate byte for byte.
  const QString candidateMd = w.root + QStringLiteral("/.pendraleth/candidates/") + CandidateStore::fileStem(candidateId) +
                              QStringLiteral(".md");
  EXPECT_EQ(readAt(w.chapterPath()), readAt(candidateMd));
  EXPECT_EQ(QString::fromUtf8(readAt(w.chapterPath())), kChapterText);
  // The old text is the newest version of the chapter, where the writer
  // restores it from; no second copy anywhere else.
  const QList<DocumentVersion> versions = w.manuscript.versions->list(kChapterRel, w.root);
  ASSERT_EQ(versions.size(), 1);
  EXPECT_EQ(versions[0].summary, QStringLiteral("采纳 AI 候选前"));
  EXPECT_EQ(w.manuscript.versions->readVersion(kChapterRel, w.root, versions[0].id), QString::fromUtf8(before));
  EXPECT_FALSE(QDir(w.root + QStringLiteral("/.pendraleth/snapshots")).exists());
  // The index row follows the new text.
  const auto row = runTask(w.world.s().documents.getDocument(w.chapterId()));
  ASSERT_TRUE(row.isSuccess() && row.value());
  // The word count in the index has to match the adopted text, which shows that adoption updates
  // the document row as well as the file.
  EXPECT_EQ(row.value()->wordCount, countWords(kChapterText));

  // The records agree: the draft is adopted, the book is settling, the workflow completed.
  EXPECT_EQ(flow->service().candidates().read(candidateId)->status, CandidateStatus::adopted);
  EXPECT_EQ(flow->service().runtime().loadBookState().lastAgentAction, QStringLiteral("candidate_adopted"));
  EXPECT_EQ(flow->store().load(kPipelineProject)->stage, FirstChapterStage::completed);
  // The lock file is gone once adoption has finished, so the next operation on the project can
  // take the lock.
  EXPECT_FALSE(QFileInfo::exists(flow->service().lock().path()));
}

TEST_F(GenerationFlowTest, StreamedNovelTextIsNeverMistakenForAnError) {
  // Each of these is ordinary prose once it is part of a chapter.
  const QStringList pieces = {QStringLiteral("500年前，"), QStringLiteral("师父说：“请先把剑放下。”"),
                              QStringLiteral("timeout 只是他给那头驴起的名字，"),
                              QStringLiteral("server error 这几个洋字刻在石碑上。"),
                              QString(QStringLiteral("雪落无声，山门寂静。")).repeated(30)};
  // The pieces contain a number like a status code, "timeout" and "server error". The long
  // repeated tail makes the whole clearly a chapter, unlike the bare "rate limit exceeded" that
  // the next test expects to fail.
  w.model.set({200, pieces});
  auto flow = w.flow();
  const auto events = generate(*flow);
  ASSERT_EQ(events.last().stage, FirstChapterStage::waitingForConfirmation) << events.last().message.toStdString();
  EXPECT_EQ(flow->service().candidates().read(*events.last().candidateId)->content, pieces.join(QString()));
}

TEST_F(GenerationFlowTest, FailedStreamsEndInAFailedRecordWithoutACandidate) {
  struct Case {
    const char* name;
    ModelScript script;
    QString expected;  // part of the failure text
  };
  // Where the expected text is empty, the message just has to be non-empty. The rows cover replies
  // that finish without usable text, a short error sent as content with status 200, and streams
  // that fail, break off or stall after the first piece.
  const QList<Case> cases = {
      {"empty", {200, {}}, QStringLiteral("模型未返回内容")},
      {"blanks", {200, {QStringLiteral("  \n ")}}, QStringLiteral("模型未返回内容")},
      {"reasoning only", {200, {}, {QStringLiteral("先想想剧情……")}}, QStringLiteral("模型未返回内容")},
      {"short error reply", {200, {QStringLiteral("rate limit exceeded")}}, QString()},
      {"http 500", {500, {}, {}, false, false, R"({"error":{"message":"boom"}})"}, QString()},
      {"disconnect", {200, {QStringLiteral("北风")}, {}, false, true}, QString()},
      {"stall", {200, {QStringLiteral("北风")}, {}, true}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.model.set(c.script);
    // Each case gets a new flow over the same project, so the failed record of one case must not
    // keep the next from starting.
    auto flow = w.flow();
    const auto events = generate(*flow);
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last().stage, FirstChapterStage::failed);
    EXPECT_FALSE(events.last().message.isEmpty());
    if (!c.expected.isEmpty()) {
      EXPECT_TRUE(events.last().message.contains(c.expected)) << events.last().message.toStdString();
    }
    EXPECT_EQ(flow->store().load(kPipelineProject)->stage, FirstChapterStage::failed);
    // The stored error is the message the user saw, so it can be shown again after a restart.
    EXPECT_EQ(flow->store().load(kPipelineProject)->error, events.last().message);
    EXPECT_TRUE(flow->service().listCandidates(w.chapterId()).isEmpty());
    // The state machine holds no run after a failure; a leftover run would count as a task still
    // in progress.
    EXPECT_FALSE(flow->service().machine().run().has_value());
  }
}

TEST_F(GenerationFlowTest, TheInstructionIsRecordedAndTheRetryAsksForTheOpenChapter) {
  w.model.set({500, {}, {}, false, false, "{}"});
  auto flow = w.flow();
  generate(*flow, QStringLiteral("主角在雪夜出场"));
  const auto record = flow->store().load(kPipelineProject);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->instruction, QStringLiteral("主角在雪夜出场"));
  // The retry brings back the instruction together with the path and id of the chapter, so the
  // caller does not have to supply any of them again.
  const auto retry = flow->retryRequest();
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->instruction, QStringLiteral("主角在雪夜出场"));
  EXPECT_EQ(retry->targetFilePath, w.chapterPath());
  EXPECT_EQ(retry->chapterId, w.chapterId());
  // The request itself carried it to the model.
  const auto sent = Json::parse(w.model.fake.requests().back().body);
  // The second message is the user's, and it holds the instruction word for word.
  EXPECT_EQ(fromStd(sent["messages"][1]["content"]), QStringLiteral("主角在雪夜出场"));
}

TEST_F(GenerationFlowTest, AChapterChangedAfterGenerationIsNotOverwritten) {
  w.model.set({200, {kChapterText}});
  auto flow = w.flow();
  const QString id = *generate(*flow).last().candidateId;
  // This write falls between generation and adoption, so the file no longer matches the version
  // the candidate was made from. The confirmation passed below does not override that check.
  writeAt(w.chapterPath(), "# 第1章\n\n作者刚刚手写的一段新内容，比原来长得多。");
  const AdoptOutcome outcome = runTask(flow->adopt(id, {true}));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, QStringLiteral("源章节在候选生成后被修改，不能覆盖人工编辑"));
  EXPECT_EQ(readAt(w.chapterPath()), QByteArray("# 第1章\n\n作者刚刚手写的一段新内容，比原来长得多。"));
  const auto record = flow->store().load(kPipelineProject);
  // The refusal puts the workflow back to waiting instead of failed: the candidate is kept, and
  // the reason is stored beside it.
  EXPECT_EQ(record->stage, FirstChapterStage::waitingForConfirmation);
  EXPECT_EQ(record->error, outcome.message);
  EXPECT_FALSE(QDir(w.root + QStringLiteral("/.pendraleth/snapshots")).exists());
  // The lock is released on the refused path as well.
  EXPECT_FALSE(QFileInfo::exists(flow->service().lock().path()));
}

TEST_F(GenerationFlowTest, AdoptionSavesTheOpenEditorFirstAndStopsOnItsConflict) {
  w.model.set({200, {kChapterText}});
  // The editor holds text typed after generation began: its save lands
  // first and the version check then protects it.
  bool flushed = false;
  // The callback stands in for the editor's save, which adopt runs before it compares versions. It
  // returns true for a successful save, and the text it writes is what makes the comparison fail.
  // Were the order reversed, the check would pass and the new sentence would be overwritten.
  auto typing = w.flow([&](QString path) -> QCoro::Task<bool> {
    flushed = path == w.chapterPath();
    writeAt(path, "# 第1章\n\n生成开始后作者又写下的句子，不能丢。");
    co_return true;
  });
  const QString id = *generate(*typing).last().candidateId;
  AdoptOutcome outcome = runTask(typing->adopt(id, {true}));
  EXPECT_TRUE(flushed);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, pipeline_codes::kSourceVersionConflict);
  EXPECT_EQ(readAt(w.chapterPath()), QByteArray("# 第1章\n\n生成开始后作者又写下的句子，不能丢。"));

  // A save that met a conflict stops adoption before anything is touched.
  auto conflicted = w.flow([](QString) -> QCoro::Task<bool> { co_return false; });
  // This candidate is generated from the text the first half left on disk, so its source version
  // is current and the refusal can come from the failed save alone.
  const QString id2 = *generate(*conflicted).last().candidateId;
  outcome = runTask(conflicted->adopt(id2, {true}));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, pipeline_codes::kEditorConflict);
  EXPECT_EQ(readAt(w.chapterPath()), QByteArray("# 第1章\n\n生成开始后作者又写下的句子，不能丢。"));
}

TEST_F(GenerationFlowTest, AShorterCandidateReplacesTheChapterOnlyAfterConfirmation) {
  // The old chapter is 250 characters long and the candidate 7, which is short enough for adoption
  // to ask first.
  writeAt(w.chapterPath(), QString(QStringLiteral("旧章正文。")).repeated(50).toUtf8());
  w.reindex();
  w.model.set({200, {QStringLiteral("续写的一小段。")}});
  auto flow = w.flow();
  const QString id = *generate(*flow).last().candidateId;
  // Without the confirmation nothing is written, and the candidate stays open: the same id is
  // adopted successfully a few lines down.
  AdoptOutcome outcome = runTask(flow->adopt(id));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, pipeline_codes::kNeedsConfirmation);
  EXPECT_TRUE(readAt(w.chapterPath()).startsWith("旧章正文。"));
  outcome = runTask(flow->adopt(id, {true}));
  EXPECT_TRUE(outcome.ok) << outcome.message.toStdString();
  EXPECT_EQ(QString::fromUtf8(readAt(w.chapterPath())), QStringLiteral("续写的一小段。"));
}

TEST_F(GenerationFlowTest, AContinuationSeesTheEndOfALongChapter) {
  // At 4006 characters the chapter is longer than the 3000 that the context keeps, so the closing
  // phrase reaches the model only if the cut is made at the front.
  const QString longChapter = QString(QStringLiteral("开")).repeated(4000) + QStringLiteral("结尾处的伏笔");
  writeAt(w.chapterPath(), longChapter.toUtf8());
  w.reindex();
  w.model.set({200, {kChapterText}});
  auto flow = w.flow();
  generate(*flow, QStringLiteral("续写本章"));
  // The server records each request it receives. The last one is the generation just run, and its
  // first message is the system prompt that carries the context.
  const auto sent = Json::parse(w.model.fake.requests().back().body);
  const QString system = fromStd(sent["messages"][0]["content"]);
  EXPECT_TRUE(system.contains(QStringLiteral("结尾处的伏笔")));
}

TEST_F(GenerationFlowTest, AdoptingAnotherIdOrWhileTheProjectIsBusyChangesNothing) {
  w.model.set({200, {kChapterText}});
  auto flow = w.flow();
  const QString id = *generate(*flow).last().candidateId;
  const QByteArray before = readAt(w.chapterPath());
  // An id other than the current candidate's is turned down with the message for a missing or
  // expired draft.
  AdoptOutcome outcome = runTask(flow->adopt(QStringLiteral("other")));
  EXPECT_EQ(outcome.message, QStringLiteral("候选稿不存在或已过期"));

  // A second lock object on the same path plays another operation that holds the project. Adoption
  // then has to give up with the busy code, even though the candidate is valid and confirmed.
  ProjectLock holder(flow->service().lock().path());
  ASSERT_TRUE(holder.acquire(QStringLiteral("test")));
  outcome = runTask(flow->adopt(id, {true}));
  EXPECT_EQ(outcome.code, pipeline_codes::kProjectBusy);
  EXPECT_EQ(outcome.message, QStringLiteral("项目正忙，无法采纳"));
  EXPECT_EQ(readAt(w.chapterPath()), before);
  // The refused adoption must leave the other holder's lock file in place; removing it would let a
  // third operation in.
  EXPECT_TRUE(QFileInfo::exists(holder.path()));
}

TEST_F(GenerationFlowTest, RejectionMarksTheCandidateAndEndsTheRun) {
  w.model.set({200, {kChapterText}});
  auto flow = w.flow();
  const QString id = *generate(*flow).last().candidateId;
  flow->reject(id);
  EXPECT_EQ(flow->service().candidates().read(id)->status, CandidateStatus::rejected);
  EXPECT_EQ(flow->store().load(kPipelineProject)->stage, FirstChapterStage::rejected);
  // Rejecting also clears the run, so a new generation can begin while the rejected candidate
  // stays readable in the store.
  EXPECT_FALSE(flow->service().machine().run().has_value());
}

TEST_F(GenerationFlowTest, TargetPathsKeepTheirCaseAndStayInsideTheNovel) {
  auto service = w.service();
  struct Case {
    QString target;
    std::optional<QString> relative;
  };
  // The second path starts with the same characters as the root but lies in a sibling folder, so a
  // plain prefix comparison would wrongly accept it. The third differs from the root in case and
  // counts as outside, unless the root has no lower-case letters to change. The root itself is not
  // a target.
  const QList<Case> cases = {
      {w.root + QStringLiteral("/章节内容/Chapter-A.md"), QStringLiteral("章节内容/Chapter-A.md")},
      {w.root + QStringLiteral("2/章节内容/第1章.md"), std::nullopt},
      {w.root.toUpper() + QStringLiteral("/x.md"), w.root.toUpper() == w.root ? std::optional(QStringLiteral("x.md")) : std::nullopt},
      {w.root, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(service->relativeTargetPath(c.target), c.relative) << c.target.toStdString();
}

TEST(ResumeDecision, StalledRunsAskAndWaitingCandidatesShow) {
  // A run updated 30 seconds ago still counts as fresh, so it is started again without a question
  // and with its recorded instruction.
  FirstChapterWorkflow r{QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("/n/c.md"), FirstChapterStage::generating,
                         QDateTime::currentDateTimeUtc().addSecs(-30), {}, {}, {}, {}, QStringLiteral("写雪")};
  EXPECT_EQ(resumeDecision(r, QStringLiteral("c")).action, GenerationResume::start);
  EXPECT_EQ(resumeDecision(r, QStringLiteral("c")).instruction, QStringLiteral("写雪"));
  // At 61 seconds the same run counts as stalled, and the user is asked before anything restarts.
  r.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-61);
  EXPECT_EQ(resumeDecision(r, QStringLiteral("c")).action, GenerationResume::askRestart);
  EXPECT_EQ(resumeDecision(r, QStringLiteral("c")).message, QStringLiteral("上次生成未完成，是否重新生成？"));
  // A record for another chapter leads to no action in the open one.
  EXPECT_EQ(resumeDecision(r, QStringLiteral("other")).action, GenerationResume::nothing);
  r.stage = FirstChapterStage::failed;
  // The record holds no error text here, so the general failure message is used.
  EXPECT_EQ(resumeDecision(r, QStringLiteral("c")).message, QStringLiteral("生成失败"));
  r.stage = FirstChapterStage::waitingForConfirmation;
  // The candidate id is set along with the stage, since showing a candidate needs one to show.
  r.candidateId = QStringLiteral("cand");
  EXPECT_EQ(resumeDecision(r, QStringLiteral("c")).action, GenerationResume::showCandidate);
}

TEST_F(GenerationFlowTest, CancellingDuringTheStreamStopsItWithoutACandidate) {
  // The true makes the server stall after its one piece, so the reply does not finish by itself
  // and the cancellation has to end it.
  w.model.set({200, {QStringLiteral("北风")}, {}, true});
  auto flow = w.flow();
  QList<FirstChapterProgress> events;
  auto body = [&]() -> QCoro::Task<void> {
    ProgressStream stream = flow->run(w.request());
    while (auto e = co_await stream.next()) {
      events << *e;
      // The cancel comes from inside the loop that reads the stream, after text has arrived. The
      // loop keeps reading, so the test also shows that the stream then ends rather than hangs.
      if (e->textChunk) flow->cancel();
    }
  };
  runTask(body());
  ASSERT_FALSE(events.isEmpty());
  // No stage event follows the cancel: the last thing the reader sees is the chunk, and the
  // cancelled stage is found in the stored record.
  EXPECT_TRUE(events.last().textChunk.has_value());
  EXPECT_EQ(flow->store().load(kPipelineProject)->stage, FirstChapterStage::cancelled);
  EXPECT_TRUE(flow->service().listCandidates(w.chapterId()).isEmpty());
}

TEST_F(GenerationFlowTest, TheLanesContextStartsNoRunAndLeavesTheNextGenerationFree) {
  writeAt(w.chapterPath(), QStringLiteral("# 第1章\n\n结尾处的伏笔").toUtf8());
  w.reindex();
  auto flow = w.flow();
  // Gathering the context reads the chapter and its source version as a generation would, but
  // leaves the state machine without a run.
  const PreparedChapterWrite prepared =
      runTask(flow->service().gatherChapterContext(w.chapterId(), QStringLiteral("写雪夜")));
  EXPECT_TRUE(prepared.bundle.recentText.contains(QStringLiteral("结尾处的伏笔")));
  EXPECT_EQ(prepared.bundle.userInstruction, QStringLiteral("写雪夜"));
  EXPECT_FALSE(prepared.sourceVersion.isEmpty());
  EXPECT_FALSE(flow->service().machine().run().has_value());
  // A generation right after it is not refused as a second running task.
  w.model.set({200, {kChapterText}});
  EXPECT_EQ(generate(*flow).last().stage, FirstChapterStage::waitingForConfirmation);
}
