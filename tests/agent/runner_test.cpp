// The run loop with a scripted in-process model.
#include "agent_fixture.h"
#include "log_capture.h"
#include "temp_home.h"

#include <QDir>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

class RunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    novel = home.root() + QStringLiteral("/小说");
    QDir().mkpath(novel);
    box->projectRoot = novel;
    for (const char* n : {"file_read", "file_search", "list_dir", "file_edit", "file_write", "question"})
      registerEcho(*box, QString::fromLatin1(n), log, 5);
  }
  std::shared_ptr<AgentRunner> runner(bool withNovel = true) {
    box->noNovelOpen = !withNovel;
    auto r = AgentRunner::create(client, box);
    r->statusCallback = [this](const AgentStatusEvent& e) { statuses << e; };
    if (withNovel) r->journal = AgentRunJournal::forProject(novel);
    return r;
  }
  AgentRunResult run(const std::shared_ptr<AgentRunner>& r, const QString& goal = QStringLiteral("改一下人物库")) {
    auto [value, error] = attempt(r->run({}, QStringLiteral("系统"), goal));
    if (error) ADD_FAILURE() << errorText(error).toStdString();
    return value.value_or(AgentRunResult{});
  }
  QString journalFile(const std::shared_ptr<AgentRunner>& r) const {
    return AgentRunJournal::forProject(novel).eventsFile(r->runId());
  }
  QList<AgentStatusEvent> ofKind(AgentStatusKind k) const {
    QList<AgentStatusEvent> out;
    for (const auto& s : statuses)
      if (s.kind == k) out << s;
    return out;
  }
  QList<ChatMessage> toolMessages(const QList<ChatMessage>& request) const {
    QList<ChatMessage> out;
    for (const auto& m : request)
      if (m.role == u"tool") out << m;
    return out;
  }

  TempHome home;
  QString novel;
  std::shared_ptr<ScriptedClient> client = ScriptedClient::make();
  std::shared_ptr<AgentToolbox> box = std::make_shared<AgentToolbox>();
  std::shared_ptr<ToolLog> log = std::make_shared<ToolLog>();
  QList<AgentStatusEvent> statuses;
};

TEST_F(RunLoop, ByteIdenticalCallsRunTwiceAndTheThirdIsRefused) {
  const QString args = QStringLiteral(R"({"path":"小说资料/人物库.md"})");
  const QString spaced = QStringLiteral(R"({"path": "小说资料/人物库.md"})");
  client->turns = {Turn::calls({call("a", "file_read", args)}), Turn::calls({call("b", "file_read", args)}),
                   Turn::calls({call("c", "file_read", args), call("d", "file_read", spaced)}),
                   Turn::answer(QStringLiteral("好了"))};
  auto r = runner();
  EXPECT_EQ(run(r).text, QStringLiteral("好了"));
  EXPECT_EQ(log->events.filter(QStringLiteral("start:")),
            (QStringList{"start:a", "start:b", "start:d"}));  // spacing makes another call
  const auto retries = ofKind(AgentStatusKind::retry);
  ASSERT_EQ(retries.size(), 1);
  EXPECT_EQ(retries[0].text, QStringLiteral("重复调用已拦下 file_read"));
  EXPECT_TRUE(retries[0].result.startsWith(QStringLiteral("你已经用完全一样的参数调用过 file_read 2 次了")));
  const auto tools = toolMessages(client->streamed.last());
  ASSERT_EQ(tools.size(), 4);
  EXPECT_EQ(*tools[2].toolCallId, QStringLiteral("c"));
  EXPECT_TRUE(tools[2].content.contains(QStringLiteral("重复调用不会得到新结果")));
}

TEST_F(RunLoop, ReadOnlyCallsRunAsOneBatchAndWritesAlone) {
  client->turns = {Turn::calls({call("r1", "file_read", "{}"), call("r2", "file_search", "{}"),
                                call("r3", "list_dir", "{}"), call("e", "file_edit", "{}"),
                                call("r4", "file_read", R"({"path":"x"})")}),
                   Turn::answer(QStringLiteral("改好了"))};
  auto r = runner();
  run(r);
  EXPECT_EQ(log->events, (QStringList{"start:r1", "start:r2", "start:r3", "end:r1", "end:r2", "end:r3", "start:e",
                                      "end:e", "start:r4", "end:r4"}));
  QStringList ids;
  for (const auto& m : toolMessages(client->streamed.last())) ids << *m.toolCallId;
  EXPECT_EQ(ids, (QStringList{"r1", "r2", "r3", "e", "r4"}));
  // The three running statuses of the batch come before any result.
  QStringList order;
  for (const auto& s : statuses)
    if (s.kind == AgentStatusKind::running || s.kind == AgentStatusKind::tool) order << valueName(s.kind) + s.toolName;
  EXPECT_EQ(order.mid(1, 6), (QStringList{"runningfile_read", "runningfile_search", "runninglist_dir", "toolfile_read",
                                          "toolfile_search", "toollist_dir"}));
  EXPECT_EQ(ofKind(AgentStatusKind::running)[1].text, QStringLiteral("正在执行 读取 "));
}

struct LengthCase {
  bool novelOpen;
  int expectedModelCalls;
  int truncatedNudges;
};

class LengthFinish : public RunLoop, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthFinish, CutRepliesAreNudgedWithinTheBudget) {
  const LengthCase c = GetParam();
  client->onTurn = [](const QList<ChatMessage>&) { return Turn::answer(QStringLiteral("写到一半"), "length"); };
  auto r = runner(c.novelOpen);
  const AgentRunResult res = run(r);
  EXPECT_EQ(client->streamed.size(), c.expectedModelCalls);
  EXPECT_EQ(ofKind(AgentStatusKind::retry).size(), size_t(c.expectedModelCalls));
  EXPECT_EQ(res.text, QStringLiteral("写到一半"));
  if (c.novelOpen) {
    EXPECT_EQ(eventTypes(journalFile(r)).count(QStringLiteral("nudge")), c.truncatedNudges);
    // The cut reply itself never reaches the next request.
    for (const auto& m : client->streamed.last()) EXPECT_NE(m.content, QStringLiteral("写到一半"));
  }
}

INSTANTIATE_TEST_SUITE_P(Budgets, LengthFinish,
                         ::testing::Values(LengthCase{false, 1, 0}, LengthCase{true, 3, 2}));

TEST_F(RunLoop, EmptyAnswersGetTheNoWriteNudgeTwice) {
  auto r = runner();
  const AgentRunResult res = run(r);
  EXPECT_EQ(client->streamed.size(), 3);
  EXPECT_TRUE(res.text.isEmpty());
  EXPECT_EQ(ofKind(AgentStatusKind::final).size(), 1);
  const QStringList types = eventTypes(journalFile(r));
  EXPECT_EQ(types, (QStringList{"run_start", "nudge", "nudge", "run_end"}));
  EXPECT_TRUE(client->streamed.last().last().content.startsWith(QStringLiteral("【系统】你这一轮只读了文件")));
}

TEST_F(RunLoop, WithoutANovelAnEmptyAnswerEndsAtOnce) {
  auto r = runner(false);
  run(r);
  EXPECT_EQ(client->streamed.size(), 1);
  ASSERT_EQ(ofKind(AgentStatusKind::final).size(), 1);
  EXPECT_TRUE(ofKind(AgentStatusKind::final)[0].text.isEmpty());
}

TEST_F(RunLoop, TwelveStagnantRoundsBringOneNudge) {
  box->registerTool({QStringLiteral("file_read"), {}, {}, {},
                     [](const AgentToolbox&, const ToolCall&, const Json&) -> QCoro::Task<ToolResult> {
                       throw std::runtime_error("磁盘不见了");
                       co_return ToolResult{};
                     }});
  int round = 0;
  client->onTurn = [&round](const QList<ChatMessage>&) {
    ++round;
    if (round > 14) return Turn::answer(QStringLiteral("放弃"));
    return Turn::calls({call(QString::number(round), "file_read", QStringLiteral(R"({"n":%1})").arg(round))});
  };
  auto r = runner();
  r->settings.maxIterations = 30;
  run(r);
  const QStringList types = eventTypes(journalFile(r));
  EXPECT_EQ(types.count(QStringLiteral("nudge")), 1);
  int stagnantAt = -1;
  for (int i = 0; i < client->streamed.size(); ++i)
    if (client->streamed[i].last().content.startsWith(QStringLiteral("你已经连着很多轮"))) stagnantAt = i;
  EXPECT_EQ(stagnantAt, 12);  // the request after the twelfth round
  const auto errors = ofKind(AgentStatusKind::error);
  ASSERT_FALSE(errors.isEmpty());
  EXPECT_EQ(errors[0].text, QStringLiteral("file_read 执行出错"));
  EXPECT_TRUE(errors[0].result.contains(QStringLiteral("磁盘不见了")));
}

TEST_F(RunLoop, WithoutANovelStagnationSendsNothing) {
  box->noNovelOpen = true;
  registerEcho(*box, QStringLiteral("web_search"), log);
  int round = 0;
  client->onTurn = [&round](const QList<ChatMessage>&) {
    return ++round > 14 ? Turn::answer(QStringLiteral("完")) : Turn::calls({call("x", "file_read", "{}")});
  };
  auto r = runner(false);
  r->settings.maxIterations = 30;
  run(r);
  for (const auto& req : client->streamed)
    for (const auto& m : req) EXPECT_FALSE(m.content.startsWith(QStringLiteral("你已经连着很多轮")));
}

TEST_F(RunLoop, WrapUpGoesOutOnceAndTheLimitEndsTheRun) {
  client->onTurn = [](const QList<ChatMessage>& m) {
    return Turn::calls({call(QString::number(m.size()), "file_read", QStringLiteral(R"({"i":%1})").arg(m.size()))});
  };
  auto r = runner();
  const AgentRunResult res = run(r);
  EXPECT_EQ(client->streamed.size(), 16);
  EXPECT_TRUE(res.text.isEmpty());
  int wrapUps = 0, wrapUpRequest = -1;
  for (int i = 0; i < client->streamed.size(); ++i)
    for (const auto& m : client->streamed[i])
      if (m.content.startsWith(QStringLiteral("【系统】这一轮已经用掉 14/16 步"))) {
        if (wrapUpRequest < 0) wrapUpRequest = i;
        ++wrapUps;
      }
  EXPECT_EQ(wrapUpRequest, 14);
  EXPECT_EQ(wrapUps, 2);  // the same message seen by requests 15 and 16
  const auto errors = ofKind(AgentStatusKind::error);
  ASSERT_FALSE(errors.isEmpty());
  EXPECT_TRUE(errors.last().text.startsWith(QStringLiteral("这一轮我做了 16 步还没写完")));
  EXPECT_EQ(eventTypes(journalFile(r)).last(), QStringLiteral("run_end"));
}

TEST_F(RunLoop, UnsupportedOperationMidRunFallsBack) {
  client->turns = {Turn::calls({call("a", "file_read", "{}")}),
                   Turn::failing(std::make_exception_ptr(UnsupportedOperationError(QStringLiteral("不支持工具"))))};
  auto r = runner();
  r->fallback = [](QString goal, StatusCallback, QList<ChatMessage>) -> QCoro::Task<QString> {
    co_return QStringLiteral("确定性流程：") + goal;
  };
  const AgentRunResult res = run(r, QStringLiteral("写下一章"));
  EXPECT_EQ(res.text, QStringLiteral("确定性流程：写下一章"));
  EXPECT_FALSE(res.usage);
  ASSERT_EQ(ofKind(AgentStatusKind::fallback).size(), 1);
  EXPECT_EQ(ofKind(AgentStatusKind::fallback)[0].text, QStringLiteral("模型运行期拒绝工具调用，已回退到确定性流程。"));
  EXPECT_FALSE(eventTypes(journalFile(r)).contains(QStringLiteral("run_end")));
}

// A channel without tools falls back to the deterministic writer before
// any call; with no model at all that writer could only fail too: the run
// answers where to add a model, says nothing of a fallback and calls
// neither.
TEST_F(RunLoop, AClientWithoutToolsFallsBackBeforeAnyCallAndNoModelSaysWhatToDo) {
  struct Case {
    const char* what;
    bool configured;
    QString text;
    QStringList fallbackTexts;
  };
  const Case cases[] = {
      {"a channel without tools", true, QStringLiteral("正文"),
       {QStringLiteral("当前这条通道不支持工具调用，已回退到确定性写作流程。")}},
      {"no model at all", false, NoModelClient::noModelMessage(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    statuses.clear();
    client->tools = false;
    client->configured = c.configured;
    auto r = runner();
    int fallbackRuns = 0;
    r->fallback = [&fallbackRuns](QString, StatusCallback, QList<ChatMessage>) -> QCoro::Task<QString> {
      ++fallbackRuns;
      co_return QStringLiteral("正文");
    };
    EXPECT_EQ(run(r).text, c.text);
    EXPECT_EQ(fallbackRuns, c.configured ? 1 : 0);
    EXPECT_TRUE(client->streamed.isEmpty());
    QStringList fallbackTexts;
    for (const AgentStatusEvent& e : ofKind(AgentStatusKind::fallback)) fallbackTexts << e.text;
    EXPECT_EQ(fallbackTexts, c.fallbackTexts);
    EXPECT_TRUE(ofKind(AgentStatusKind::error).isEmpty());
    EXPECT_EQ(eventTypes(journalFile(r)), QStringList{"run_start"});
  }
}

TEST_F(RunLoop, AProviderErrorPropagatesAndItsBodyIsRedactedInTheJournal) {
  const QString body = QStringLiteral("HTTP 401: invalid key sk-abcdefghijklmnopqrstuvwxyz123456 Authorization: Bearer tok_ABCDEFGHIJKLMNOP");
  client->turns = {Turn::failing(std::make_exception_ptr(AIException(AIExceptionType::authFailed, body, false)))};
  auto r = runner();
  int modelCalls = 0;
  r->modelCallCallback = [&](const std::optional<TokenUsage>& u, std::chrono::milliseconds) {
    ++modelCalls;
    EXPECT_FALSE(u);
  };
  auto [value, error] = attempt(r->run({}, QStringLiteral("系统"), QStringLiteral("写")));
  EXPECT_FALSE(value);
  ASSERT_TRUE(error);
  EXPECT_EQ(modelCalls, 1);
  const QList<Json> lines = journalLines(journalFile(r));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1]["event_type"], "provider_error");
  const QString recorded = fromStd(lines[1]["payload"]["error"].get<std::string>());
  EXPECT_FALSE(recorded.contains(QStringLiteral("abcdefghijklmnopqrstuvwxyz123456")));
  EXPECT_FALSE(recorded.contains(QStringLiteral("tok_ABCDEFGHIJKLMNOP")));
  EXPECT_TRUE(recorded.contains(QStringLiteral("invalid key")));
}

TEST_F(RunLoop, AToolPastItsTimeoutIsAbandoned) {
  box->registerTool({QStringLiteral("file_read"), {}, {}, {},
                     [](const AgentToolbox&, const ToolCall&, const Json&) -> QCoro::Task<ToolResult> {
                       co_await pauseMs(3000);
                       co_return ToolResult{QStringLiteral("迟到的结果"), false, {}};
                     }});
  client->turns = {Turn::calls({call("slow", "file_read", "{}")}), Turn::answer(QStringLiteral("换个做法"))};
  auto r = runner();
  r->toolTimeoutFor = [](const QString&) { return std::optional<std::chrono::milliseconds>(1000ms); };
  EXPECT_EQ(run(r).text, QStringLiteral("换个做法"));
  const auto errors = ofKind(AgentStatusKind::error);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0].text, QStringLiteral("file_read 超时（1 秒）"));
  EXPECT_TRUE(errors[0].result.startsWith(QStringLiteral("file_read 超过 1 秒还没结束，已经中断了")));
  EXPECT_TRUE(errors[0].result.contains(QStringLiteral("**不要**再用同样的参数重试")));
  // The tool without a time-out of its own that throws one.
  box->registerTool({QStringLiteral("question"), {}, {}, {},
                     [](const AgentToolbox&, const ToolCall&, const Json&) -> QCoro::Task<ToolResult> {
                       throw ToolTimeoutError();
                       co_return ToolResult{};
                     }});
  client->turns = {Turn::calls({call("q", "question", "{}")}), Turn::answer(QStringLiteral("好"))};
  statuses.clear();
  auto r2 = runner();
  run(r2);
  EXPECT_EQ(ofKind(AgentStatusKind::error)[0].text, QStringLiteral("question 超时"));
}

TEST_F(RunLoop, CancelDuringAStreamEndsTheRunAtOnce) {
  Turn hanging;
  hanging.chunks = {StreamChunk{QStringLiteral("开头"), false}, StreamChunk{QStringLiteral("想"), true}};
  hanging.hang = true;
  client->turns = {hanging};
  auto r = runner();
  r->statusCallback = [this, r](const AgentStatusEvent& e) {
    statuses << e;
    if (e.kind == AgentStatusKind::stream) QTimer::singleShot(0, [r] { r->cancel(); r->cancel(); });
  };
  const AgentRunResult res = run(r);
  EXPECT_TRUE(res.text.isEmpty());
  EXPECT_EQ(client->cancelCalls, 1);
  EXPECT_EQ(client->cancelledChars, 3);
  EXPECT_EQ(eventTypes(journalFile(r)), (QStringList{"run_start", "cancelled_by_user", "run_end"}));
}

TEST_F(RunLoop, AStreamThatStaysSilentFailsWithTheIdleTimeout) {
  Turn hanging;
  hanging.hang = true;
  client->turns = {hanging};
  auto r = runner();
  r->settings.streamIdleTimeout = 200ms;
  auto [value, error] = attempt(r->run({}, QStringLiteral("系统"), QStringLiteral("写")));
  ASSERT_TRUE(error);
  EXPECT_TRUE(errorText(error).contains(QStringLiteral("流式输出中断")));
  EXPECT_EQ(eventTypes(journalFile(r)).last(), QStringLiteral("provider_error"));
}

TEST_F(RunLoop, StreamedStatusesAreThrottledAndTheResetMarkerEmptiesThem) {
  int64_t now = 0;
  Turn t = Turn::answer(QStringLiteral("完"));
  t.chunks = {StreamChunk{QStringLiteral("一"), false}, StreamChunk{QStringLiteral("二"), false},
              StreamChunk{freeResetMarker(), false}, StreamChunk{QStringLiteral("三"), false},
              StreamChunk{QStringLiteral("四"), false}};
  client->turns = {t};
  auto r = runner();
  // Each chunk advances the clock by 50 ms.
  r->monotonicMs = [&now] { return now += 50; };
  run(r);
  QStringList streamed;
  for (const auto& s : ofKind(AgentStatusKind::stream)) streamed << s.text;
  // 50: shown; 100: within 150 ms; reset; 150 (after reset): shown; 200: held.
  EXPECT_EQ(streamed, (QStringList{"一", "三"}));
}

}  // namespace
