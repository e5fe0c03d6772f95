// The pipeline's records and stores on real files: the book state, the
// stage machine and its refusals, candidates, the project lock (also held
// by a second real process), and the first-chapter record's fallbacks.
#include "pipeline_fixture.h"

#include "writing/pipeline/pipeline_stores.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Googletest builds a new fixture object for each test, so the tests below get their own home
// folder and cannot see each other's lock files or records.
class StoresTest : public ::testing::Test {
 protected:
  // Has to stay declared above root: members are initialised in declaration order, and root is
  // computed from home.root().
  TempHome home;
  QString root = home.root() + QStringLiteral("/novel");
  QString hidden(const QString& rel) const { return root + QStringLiteral("/.pendraleth/") + rel; }
};

// Moves a file's access and modification times back by the given seconds, so a test can present an
// hours-old file without waiting.
void age(const QString& path, int seconds) {
  const time_t t = time(nullptr) - seconds;
  struct utimbuf times {t, t};
  utime(QFile::encodeName(path).constData(), &times);
}

}  // namespace

TEST_F(StoresTest, BookStateReadsDefaultsForDamagedFilesAndKeepsUnknownStagesApart) {
  RuntimeStateStore store(root);
  struct Case {
    const char* text;
    QString arc;
    BookStage stage;
    QString title;
  };
  // Damage is handled at two levels. In the first case total_words is a string instead of a
  // number, and the whole file reads as defaults, so even the valid title is lost. In the second
  // only the stage is unknown: it becomes planning, while arc_007 and the title survive. The third
  // has no current_arc and gets arc_001.
  const QList<Case> cases = {
      {R"({"title":"雪夜","total_words":"12"})", QStringLiteral("arc_001"), BookStage::planning, QString()},
      {R"({"title":"雪夜","stage":"dreaming","current_arc":"arc_007"})", QStringLiteral("arc_007"), BookStage::planning, QStringLiteral("雪夜")},
      {R"({"title":"雪夜","stage":"settling"})", QStringLiteral("arc_001"), BookStage::settling, QStringLiteral("雪夜")},
      {"not json", QStringLiteral("arc_001"), BookStage::planning, QString()},
  };
  for (const auto& c : cases) {
    writeAt(store.bookStatePath(), c.text);
    const BookState s = store.loadBookState();
    EXPECT_EQ(s.currentArc, c.arc) << c.text;
    EXPECT_EQ(s.stage, c.stage) << c.text;
    EXPECT_EQ(s.title, c.title) << c.text;
  }
  // Recording an event rewrites the file, and the keys already in it have to come through:
  // novel_id and total_chapters are checked next to the newly written stage, action and time.
  writeAt(store.bookStatePath(), R"({"novel_id":"n","total_chapters":3})");
  store.recordBookEvent(QStringLiteral("candidate_generated"), QStringLiteral("ch"), BookStage::reviewAndRevise);
  const Json saved = Json::parse(readAt(store.bookStatePath()).toStdString());
  EXPECT_EQ(saved["novel_id"], "n");
  EXPECT_EQ(saved["total_chapters"], 3);
  EXPECT_EQ(saved["stage"], "reviewAndRevise");
  EXPECT_EQ(saved["last_agent_action"], "candidate_generated");
  EXPECT_TRUE(saved.contains("last_updated"));
}

TEST(PipelineMachineTest, MovesFollowTheTableAndRefusalsNameBothStages) {
  PipelineMachine m;
  // Without a started run even a move to writing is refused; the same move succeeds further down,
  // once a run stands at preflight.
  EXPECT_THROW(m.transition(PipelineStage::writing, QStringLiteral("x")), PipelineStateError);
  m.start(QStringLiteral("ch1"));
  try {
    m.start(QStringLiteral("ch2"));
    // FAIL() returns from the test at once, so a call that wrongly succeeds cannot slip past the
    // catch block and its message check.
    FAIL();
  } catch (const PipelineStateError& e) {
    // The message names the run in progress, ch1, and its stage, not the ch2 that was turned away.
    EXPECT_EQ(e.message(), QStringLiteral("已有写作任务正在运行: ch1 (阶段: preflight)"));
  }
  struct Refusal {
    PipelineStage to;
    QString message;
  };
  // From preflight a run can neither jump ahead to adopted nor drop straight back to idle.
  for (const auto& r : {Refusal{PipelineStage::adopted, QStringLiteral("非法状态转换: preflight → adopted")},
                        Refusal{PipelineStage::idle, QStringLiteral("非法状态转换: preflight → idle")}}) {
    try {
      m.transition(r.to, QStringLiteral("x"));
      FAIL();
    } catch (const PipelineStateError& e) {
      EXPECT_EQ(e.message(), r.message);
    }
    // A refused transition must leave the run where it was, or the next legal move would start
    // from the wrong stage.
    EXPECT_EQ(m.run()->currentStage, PipelineStage::preflight);
  }
  m.transition(PipelineStage::writing, QStringLiteral("context assembled"));
  // The message given to a transition is stored with the stage being left: "context assembled"
  // came with the move to writing but is found on the preflight entry, which now counts as
  // completed.
  EXPECT_EQ(m.run()->stages.first().stage, PipelineStage::preflight);
  EXPECT_EQ(m.run()->stages.first().message, QStringLiteral("context assembled"));
  EXPECT_EQ(m.run()->toJson()["stages"][0]["status"], "completed");
  m.transition(PipelineStage::reviewing, {});
  m.transition(PipelineStage::awaitingAdoption, {});
  try {
    m.transition(PipelineStage::settled, {});
    FAIL();
  } catch (const PipelineStateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("非法状态转换: awaitingAdoption → settled"));
  }
  m.transition(PipelineStage::rejected, {});
  // Returning to idle ends the run, so run() is empty afterwards and a further move fails for lack
  // of a run, with a different message from a move the table forbids.
  m.transition(PipelineStage::idle, {});
  EXPECT_FALSE(m.run());
  try {
    m.transition(PipelineStage::preflight, {});
    FAIL();
  } catch (const PipelineStateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("没有活跃的写作工作流"));
  }
  m.start(QStringLiteral("ch3"));
  // Failing clears the active run as well, but keeps it as lastFailed so its error can still be
  // read.
  m.fail(QStringLiteral("坏了"));
  EXPECT_FALSE(m.run());
  EXPECT_EQ(m.lastFailed()->error, QStringLiteral("坏了"));
  EXPECT_TRUE(PipelineMachine::canTransition(PipelineStage::settling, PipelineStage::settled));
  EXPECT_FALSE(PipelineMachine::canTransition(PipelineStage::idle, PipelineStage::writing));
}

TEST(ErrorReplyTest, OnlyShortCompleteRepliesThatReadAsErrorsCount) {
  // The last long pair brackets the length limit: " timeout" has 8 characters, so 290 + 8 = 298
  // still counts as an error and 293 + 8 = 301 does not. The two prose lines share a beginning
  // with real errors, 请先 and 500, and must pass as story text, or a good chapter would be thrown
  // away.
  const QList<std::pair<QString, bool>> cases = {
      {QStringLiteral("HTTP 503 Service Unavailable"), true},
      {QStringLiteral("status: 429 slow down"), true},
      {QStringLiteral("401 Unauthorized"), true},
      {QStringLiteral(R"({"error": "bad key"})"), true},
      {QStringLiteral("请先在设置中填写 API Key"), true},
      {QStringLiteral("师父说：“请先把剑放下。”"), false},
      {QStringLiteral("500年前，这里还是一片海。"), false},
      {QString(290, u'x') + QStringLiteral(" timeout"), true},
      {QString(293, u'x') + QStringLiteral(" timeout"), false},
      {QStringLiteral("   "), false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(looksLikeErrorText(text), expected) << text.toStdString();
}

TEST_F(StoresTest, CandidatesListNewestFirstAndReadTheirMarkdown) {
  CandidateStore store(root);
  const QString chapter = QStringLiteral("doc:novel-1:章节内容/第1章.md");
  const ChapterDraft a = store.create(chapter, QStringLiteral("甲"), Json::object(), QStringLiteral("m"));
  const ChapterDraft b = store.create(chapter, QStringLiteral("乙"), Json{{"source_version", "1_2"}}, QStringLiteral("m"));
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(a.id.startsWith(chapter + u'_'));
  // A draft without a creation time must still be listed, after the dated ones. It gets its own id
  // because it is a copy of b and would otherwise carry the same one.
  ChapterDraft undated = b;
  undated.id = chapter + QStringLiteral("_0_999");
  undated.createdAt.reset();
  store.save(undated);
  store.create(QStringLiteral("other"), QStringLiteral("丙"), Json::object(), {});
  // Neither a record whose chapter_id is a number nor one that is not JSON may break the listing;
  // both are passed over.
  writeAt(store.folder() + QStringLiteral("/foreign.json"), R"({"chapter_id":5})");
  writeAt(store.folder() + QStringLiteral("/broken.json"), "{");
  const auto listed = store.listForChapter(chapter);
  // The three are a, b and the undated copy; the draft of the chapter "other" is filtered out.
  ASSERT_EQ(listed.size(), 3);
  EXPECT_EQ(listed.last().id, undated.id);
  // The Markdown file is the content of a read draft.
  writeAt(store.folder() + u'/' + CandidateStore::fileStem(a.id) + QStringLiteral(".md"), "改过的甲");
  EXPECT_EQ(store.read(a.id)->content, QStringLiteral("改过的甲"));
  // With its Markdown file gone, a draft falls back to the text it was created with.
  QFile::remove(store.folder() + u'/' + CandidateStore::fileStem(b.id) + QStringLiteral(".md"));
  EXPECT_EQ(store.read(b.id)->content, QStringLiteral("乙"));
  EXPECT_EQ(fromStd(store.read(b.id)->metadata["source_version"]), QStringLiteral("1_2"));
  // Ids contain characters such as ':' and '/', and if two ids were given the same stem, one draft
  // would overwrite the other's files.
  EXPECT_NE(CandidateStore::fileStem(QStringLiteral("a:b")), CandidateStore::fileStem(QStringLiteral("a/b")));
  try {
    store.reject(QStringLiteral("nope"));
    FAIL();
  } catch (const PipelineStateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("候选不存在: nope"));
  }
  // An unknown status reads as pending and absent metadata as an empty object, so toJson writes
  // usable values for both.
  const Json draft = ChapterDraft::fromJson(Json::parse(R"({"id":"x","status":"weird"})")).toJson();
  EXPECT_EQ(draft["status"], "pending");
  EXPECT_EQ(draft["metadata"], Json::object());
}

TEST_F(StoresTest, LockFilesOfOtherHoldersAreReplacedOnlyWhenStale) {
  const QString path = hidden(QStringLiteral("project.lock"));
  const QString host = QSysInfo::machineHostName();
  // A process id that runs no process: a child that has already exited.
  QProcess done;
  done.start(QStringLiteral("true"));
  done.waitForFinished();
  const qint64 deadPid = done.processId() > 0 ? done.processId() : 999999;
  struct Case {
    const char* name;
    QString record;
    int ageSeconds;
    bool acquired;
  };
  const QString other = QStringLiteral("elsewhere");
  // A process id says something only on its own host, so a record from elsewhere is judged by age:
  // 7 hours is stale, a fresh one is respected. Pid 0 and an unreadable record are replaced even
  // when fresh. On this host it matters whether the process still runs, and the test's own pid
  // stands for a live holder.
  const QList<Case> cases = {
      {"other host, 7 hours old", QStringLiteral(R"({"token":"t","pid":1,"host":"%1"})").arg(other), 7 * 3600, true},
      {"other host, fresh", QStringLiteral(R"({"token":"t","pid":1,"host":"%1"})").arg(other), 0, false},
      {"pid 0", QStringLiteral(R"({"token":"t","pid":0,"host":"%1"})").arg(other), 0, true},
      {"unreadable", QStringLiteral("{"), 0, true},
      {"this host, holder gone", QStringLiteral(R"({"token":"t","pid":%1,"host":"%2"})").arg(deadPid).arg(host), 0, true},
      {"this host, holder runs", QStringLiteral(R"({"token":"t","pid":%1,"host":"%2"})").arg(getpid()).arg(host), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeAt(path, c.record.toUtf8());
    // Must come after the write, which would set the modification time back to now.
    age(path, c.ageSeconds);
    ProjectLock lock(path);
    EXPECT_EQ(lock.acquire(QStringLiteral("adopt_candidate:x")), c.acquired);
    if (c.acquired) {
      EXPECT_EQ(lock.readRecord()->pid, getpid());
      EXPECT_EQ(lock.readRecord()->operation, QStringLiteral("adopt_candidate:x"));
    } else {
      // A refused acquire leaves the holder's file byte for byte as it was.
      EXPECT_EQ(readAt(path), c.record.toUtf8());
    }
    lock.release();
    // Clears what a refused case leaves behind, since release does not delete a file belonging to
    // another holder.
    QFile::remove(path);
  }
  // Twice on one object: both true, one release frees it; a replaced file stays.
  ProjectLock lock(path);
  EXPECT_TRUE(lock.acquire(QStringLiteral("a")));
  EXPECT_TRUE(lock.acquire(QStringLiteral("b")));
  // The second acquire does not rewrite the record; the operation stays "a".
  EXPECT_EQ(lock.readRecord()->operation, QStringLiteral("a"));
  // Another token in the file means the lock has passed to someone else. Release must then leave
  // the file alone, yet this object still stops counting as the holder.
  writeAt(path, R"({"token":"someone-else","pid":1})");
  lock.release();
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_FALSE(lock.isHeld());
}

// Run as a child: holds the lock of PND_LOCK_PATH until killed.
TEST(PipelineLockChild, Hold) {
  const QByteArray path = qgetenv("PND_LOCK_PATH");
  // In an ordinary run of the suite the variable is unset and the test must skip, because the loop
  // below never ends.
  if (path.isEmpty()) GTEST_SKIP() << "only as a child process";
  ProjectLock lock(QString::fromUtf8(path));
  ASSERT_TRUE(lock.acquire(QStringLiteral("child")));
  std::printf("READY\n");
  // Output to a pipe is buffered, so without the flush the parent might not see READY while the
  // child sleeps.
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(StoresTest, ALockHeldByASecondProcessBlocksUntilThatProcessDies) {
  const QString path = hidden(QStringLiteral("project.lock"));
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PND_LOCK_PATH"), path);
  child.setProcessEnvironment(env);
  // Starts this same test binary again, with a filter that selects just the holding test.
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PipelineLockChild.Hold")});
  ASSERT_TRUE(waitUntil([&] {
    child.waitForReadyRead(50);
    return child.readAllStandardOutput().contains("READY") || child.state() == QProcess::NotRunning || QFileInfo::exists(path);
  }));
  // The wait above also ends when the child exits early, so the lock file itself is required here.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(path); }));
  ProjectLock lock(path);
  // Refused because the recorded process is alive on this host; the record must still name the
  // child.
  EXPECT_FALSE(lock.acquire(QStringLiteral("parent")));
  EXPECT_EQ(lock.readRecord()->pid, child.processId());
  child.kill();  // a crash: the lock file stays behind
  // Waiting also reaps the child, so its pid no longer belongs to a process when the parent tries
  // again.
  child.waitForFinished(5000);
  ASSERT_TRUE(QFileInfo::exists(path));
  EXPECT_TRUE(lock.acquire(QStringLiteral("parent")));
  EXPECT_EQ(lock.readRecord()->pid, getpid());
}

TEST_F(StoresTest, TheFirstChapterRecordFallsBackToItsBackupAndTemporaryCopy) {
  FirstChapterWorkflowStore store(root);
  FirstChapterWorkflow w{QStringLiteral("p"), QStringLiteral("c"), QStringLiteral("/n/c.md"), FirstChapterStage::generating,
                         QDateTime::currentDateTimeUtc(), {}, {}, QStringLiteral("1_2"), {}, QStringLiteral("写雪")};
  store.save(w);
  const QByteArray good = readAt(store.path());
  EXPECT_TRUE(good.contains("\"updatedAt\""));
  EXPECT_TRUE(QString::fromUtf8(good).contains(u'Z'));
  struct Case {
    const char* name;
    // An empty optional means that the file does not exist in that case.
    std::optional<QByteArray> main, bak, tmp;
    bool found;
  };
  // A temporary file is accepted only if complete: its first 20 bytes alone give nothing. An
  // unknown stage makes the record as unusable as broken JSON.
  const QList<Case> cases = {
      {"intact", good, std::nullopt, std::nullopt, true},
      {"corrupt with backup", QByteArray("{"), good, std::nullopt, true},
      {"missing with backup", std::nullopt, good, std::nullopt, true},
      {"missing with a complete temporary file", std::nullopt, std::nullopt, good, true},
      {"missing with a torn temporary file", std::nullopt, std::nullopt, good.left(20), false},
      {"unknown stage, no backup", QByteArray(good).replace("generating", "paused"), std::nullopt, std::nullopt, false},
      {"corrupt without backup", QByteArray("{"), std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<std::pair<QString, std::optional<QByteArray>>> files = {
        {store.path(), c.main}, {store.path() + QStringLiteral(".bak"), c.bak}, {store.path() + QStringLiteral(".tmp"), c.tmp}};
    for (const auto& [file, bytes] : files) {
      // All three files are removed or rewritten for each case, so a good copy from the previous
      // case cannot be found by mistake.
      QFile::remove(file);
      if (bytes) writeAt(file, *bytes);
    }
    const auto loaded = store.load(QStringLiteral("p"));
    EXPECT_EQ(loaded.has_value(), c.found);
    if (loaded) {
      EXPECT_EQ(loaded->instruction, QStringLiteral("写雪"));
    }
  }
  // The last case left a corrupt file, so the good record is put back; otherwise the wrong project
  // id would not be the reason for the empty result.
  writeAt(store.path(), good);
  EXPECT_FALSE(store.load(QStringLiteral("other-project")));
  // The copy has no error although "e" is passed: the true flag before it wins. The instruction is
  // carried over unasked.
  const auto copy = w.copyWith(FirstChapterStage::failed, std::nullopt, std::nullopt, std::nullopt, true, QStringLiteral("e"));
  EXPECT_FALSE(copy.error);
  EXPECT_EQ(copy.instruction, w.instruction);
}

TEST_F(StoresTest, ADamagedCompassReadsAsTheEmptyCompass) {
  CreativeCompassStore store(root);
  // Valid JSON can be damaged too: a date that does not parse, or a string where taboos needs a
  // list, yields no prompt text instead of an exception.
  const QList<QByteArray> damaged = {"{", R"({"current_focus":{"updated_at":"不是日期"}})",
                                     R"({"author_intent":{"taboos":"一个字符串"}})"};
  for (const auto& text : damaged) {
    writeAt(store.path(), text);
    const CreativeCompass c = store.read();
    EXPECT_TRUE(c.storyBible.promptText().isEmpty()) << text.toStdString();
    EXPECT_TRUE(c.arcPlan.promptText().isEmpty()) << text.toStdString();
  }
  // The intact counterpart: author_intent supplies the story bible text, with taboos joined by 、,
  // and current_focus supplies the arc plan, with its queue numbered from 1 in file order.
  writeAt(store.path(), R"({"author_intent":{"core_theme":"成长","taboos":["后宫","虐主"]},"current_focus":{"priority_queue":["a","b"]}})");
  const CreativeCompass c = store.read();
  EXPECT_EQ(c.storyBible.promptText(), QStringLiteral("核心主题: 成长\n禁忌: 后宫、虐主"));
  EXPECT_EQ(c.arcPlan.promptText(), QStringLiteral("优先级:\n  1. a\n  2. b"));
}
