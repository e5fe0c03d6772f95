// Token estimates, clipping, the compaction plan and checkpoints in a run.
#include "agent_fixture.h"
#include "ai/ai_context_prefs.h"
#include "ai/model_catalog.h"
#include "temp_home.h"

#include <QDir>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

// Builds a message of a known length, for token counts that can be worked out by hand. Tool
// messages also get a call id and a name, one character each, which add to their estimate.
ChatMessage sized(const QString& role, int chars) {
  ChatMessage m{role, QString(chars, u'x'), {}, {}, {}};
  if (role == u"tool") {
    m.toolCallId = QStringLiteral("c");
    m.name = QStringLiteral("t");
  }
  return m;
}

TEST(Estimates, CountScriptsAndCharacters) {
  // The two Chinese characters count one each and the two Latin letters share one token.
  EXPECT_EQ(estimateTextTokens(QStringLiteral("春天ab")), 3);
  EXPECT_EQ(estimateTextTokens(QStringLiteral("é")), 1);
  EXPECT_EQ(estimateTextTokens(QString()), 0);
  EXPECT_EQ(estimateTextTokens(QStringLiteral("😀😀")), 1);  // pairs count as one code point each
  EXPECT_EQ(estimateMessageTokens(ChatMessage::user(QString())), 4);
  // Nine letters at four to a token round up to 3, and each message adds 8. The plan tests below
  // build their numbers from this.
  EXPECT_EQ(roughMessageTokens(ChatMessage::user(QString(9, u'a'))), 3 + 8);
  EXPECT_EQ(roughMessageTokens(sized(QStringLiteral("tool"), 4)), 1 + 8 + 1 + 4);
}

TEST(Clipping, KeepsHeadAndTailAroundAMarker) {
  struct Case {
    int cap, length;
    bool clipped;
    int head, tail;
  };
  // A result exactly at the cap stays whole and one character more is cut. The head is two thirds
  // of the cap and the tail one sixth, both rounded down: 8000 gives 5333 and 1333, so 9000
  // characters lose 2334.
  for (const Case c : {Case{24000, 24000, false, 0, 0}, Case{24000, 24001, true, 16000, 4000},
                       Case{8000, 9000, true, 5333, 1333}}) {
    QString content;
    // Running through the alphabet makes a cut at the wrong offset visible, which a single
    // repeated letter would hide.
    for (int i = 0; i < c.length; ++i) content += QChar(u'a' + i % 26);
    QList<ChatMessage> messages{ChatMessage::user(QString(30000, u'u')), ChatMessage::tool("c", "file_read", content)};
    const auto out = clipLongToolResults(messages, c.cap);
    ASSERT_EQ(out.has_value(), c.clipped) << c.length;
    if (!c.clipped) continue;
    EXPECT_EQ((*out)[0].content.size(), 30000);  // only tool results are clipped
    const QString& t = (*out)[1].content;
    EXPECT_TRUE(t.startsWith(content.left(c.head) + QStringLiteral("\n\n[...这里省略了 ") +
                             QString::number(c.length - c.head - c.tail) + QStringLiteral(" 个字符")));
    EXPECT_TRUE(t.endsWith(QStringLiteral("...]\n\n") + content.right(c.tail)));
    // Head and tail take five sixths of the cap and the marker must fit in the rest. That is why a
    // second pass finds nothing to clip.
    EXPECT_LT(t.size(), c.cap);
    EXPECT_FALSE(clipLongToolResults(*out, c.cap));  // never clipped twice
  }
}

TEST(Plan, ThresholdsAndTheToolBoundary) {
  ContextCompactionPolicy p;
  p.windowTokens = 1000;
  // Each long message is about 10008 tokens, ten times the window, and still there is no plan:
  // size alone is not enough.
  const QList<ChatMessage> three{ChatMessage::system("s"), sized("user", 40000), sized("assistant", 40000)};
  EXPECT_FALSE(p.planCompaction(three));

  // In tokens 9 + 508 + 508 + 58 = 1083, just over the window of 1000.
  QList<ChatMessage> m{ChatMessage::system("s"), sized("user", 2000), sized("assistant", 2000), sized("user", 200)};
  auto plan = p.planCompaction(m);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->first, 1);
  // The end is exclusive: only message 1 is shadowed, with 508 tokens, while messages 2 and 3 are
  // kept.
  EXPECT_EQ(plan->end, 2);
  EXPECT_EQ(plan->retainedTokens, 58 + 508);
  EXPECT_EQ(plan->shadowedTokens, 508);

  // The kept part would start with a tool result: its assistant stays too.
  ChatMessage caller = sized("assistant", 2000);
  // Uses the id that sized() gives its tool messages, which makes both results below answers to
  // this call. A result sent without its call would be an orphan in the conversation.
  caller.toolCalls = QList<ToolCall>{call("c", "file_read", "{}")};
  QList<ChatMessage> t{ChatMessage::system("s"), sized("user", 2000), caller, sized("tool", 200), sized("tool", 600)};
  plan = p.planCompaction(t);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->end, 2);
  // …and when that reaches the system message there is no plan.
  QList<ChatMessage> u{ChatMessage::system("s"), caller, sized("tool", 4000), sized("tool", 200)};
  // The caller is message 1, the first that could be shadowed, so keeping it leaves an empty
  // range.
  EXPECT_FALSE(p.planCompaction(u));
  p.enabled = false;
  EXPECT_FALSE(p.planCompaction(m));
}

TEST(Plan, TheWindowFollowsTheModelNotTheDefault) {
  TempHome home;
  AiContextPrefs prefs([&](QString*) { return std::optional<QString>(home.root()); });
  // The catalogue model with the smallest window.
  PresetModel smallest;
  // Models that give no window (0) are passed over, or they would win as the smallest.
  for (const auto& preset : ModelCatalog::instance().presets())
    for (const auto& m : preset.models)
      if (m.contextWindow > 0 && (smallest.contextWindow == 0 || m.contextWindow < smallest.contextWindow)) smallest = m;
  ASSERT_GT(smallest.contextWindow, 0);
  // Without this gap the checks below could not tell the model's window from the preference.
  ASSERT_LT(smallest.contextWindow, prefs.contextWindowTokens());
  const QString known = smallest.id;
  const int64_t modelWindow = smallest.contextWindow;
  const ContextCompactionPolicy withModel = makeCompactionPolicy(known, {}, &prefs);
  EXPECT_LE(withModel.windowTokens, modelWindow);
  EXPECT_LT(withModel.windowTokens, prefs.contextWindowTokens());
  // A model the catalogue doesn't know falls back to the preference, and without preferences to a
  // fixed 892928.
  EXPECT_EQ(makeCompactionPolicy(QStringLiteral("unknown-model"), {}, &prefs).windowTokens, prefs.contextWindowTokens());
  const ContextCompactionPolicy noPrefs = makeCompactionPolicy(QStringLiteral("unknown-model"), {}, nullptr);
  EXPECT_EQ(noPrefs.windowTokens, 1024000 - 131072);
  EXPECT_EQ(historyCharBudget(nullptr), 60000);
  EXPECT_EQ(historyCharBudget(&prefs), 2143024);
}

TEST(Checkpoint, ReplacesTheShadowedPartOnlyWhenSmaller) {
  const QList<ChatMessage> m{ChatMessage::system("s"), sized("user", 4000), sized("assistant", 4000), sized("user", 10)};
  // Figures as the estimates give them: two messages of 4000 / 4 + 8 = 1008 are shadowed, and the
  // last one keeps 3 + 8 = 11.
  const CompactionPlan plan{1, 3, 2016, 11};
  const auto out = applyCheckpoint(m, plan, QStringLiteral("## Current Work\n- 第3章"));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 3);
  EXPECT_TRUE((*out)[1].content.startsWith(QStringLiteral("<compacted-summary>\n早些时候的对话")));
  EXPECT_TRUE((*out)[1].content.endsWith(QStringLiteral("- 第3章\n</compacted-summary>")));
  // The shadowed part is claimed to be only 20 tokens, and 400 letters alone come to about 100, so
  // the swap would make the conversation longer and is refused.
  EXPECT_FALSE(applyCheckpoint(m, CompactionPlan{1, 3, 20, 11}, QString(400, u'y')));
}

// A run whose conversation outgrows a tiny window.
class CompactingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(novel);
    box->registerTool({QStringLiteral("file_read"), {}, {}, {},
                       [](const AgentToolbox&, const ToolCall&, const Json&) -> QCoro::Task<ToolResult> {
                         co_return ToolResult{QString(3000, u'章'), false, QStringLiteral("读取")};
                       }});
    client->onTurn = [this](const QList<ChatMessage>&) {
      // Three rounds each ask for one file_read, then the fourth answers. The round number serves
      // as the call id, which keeps the ids distinct, and as the arguments, since a bare number is
      // valid JSON.
      ++round;
      return round <= 3 ? Turn::calls({call(QString::number(round), "file_read", QString::number(round))})
                        : Turn::answer(QStringLiteral("完成"));
    };
  }
  std::shared_ptr<AgentRunner> runner() {
    auto r = AgentRunner::create(client, box);
    r->journal = AgentRunJournal::forProject(novel);
    // Small enough that the 3000-character results soon outgrow it.
    r->compactionPolicy.windowTokens = 2000;
    r->compactionPolicy.toolTokens = 0;
    r->statusCallback = [this](const AgentStatusEvent& e) { statuses << e.text; };
    return r;
  }
  QStringList types(const std::shared_ptr<AgentRunner>& r) {
    // Each run has its own events file, found by its run id, so two runs in one test don't mix.
    return eventTypes(AgentRunJournal::forProject(novel).eventsFile(r->runId()));
  }
  QList<Json> lines(const std::shared_ptr<AgentRunner>& r) {
    return journalLines(AgentRunJournal::forProject(novel).eventsFile(r->runId()));
  }

  TempHome home;
  // Built from home, which must therefore stay declared before it.
  QString novel = home.root() + QStringLiteral("/书");
  std::shared_ptr<ScriptedClient> client = ScriptedClient::make();
  std::shared_ptr<AgentToolbox> box = std::make_shared<AgentToolbox>();
  QStringList statuses;
  int round = 0;
};

TEST_F(CompactingRun, ACheckpointReplacesOlderMessages) {
  client->onChat = [](QList<ChatMessage> m, CancelToken) -> QCoro::Task<ChatCompletion> {
    ChatCompletion c;
    c.content = QStringLiteral("  ## Current Work\n- 读了三章  ");
    // The summariser's request ends with the instruction, after the conversation it is to
    // condense.
    EXPECT_TRUE(m.last().content.startsWith(QStringLiteral("把上面这段对话压缩成一份可以继续工作的**检查点**。")));
    co_return c;
  };
  auto r = runner();
  auto [res, error] = attempt(r->run({}, QStringLiteral("系统"), QStringLiteral("读")));
  ASSERT_FALSE(error);
  EXPECT_TRUE(types(r).contains(QStringLiteral("compaction")));
  EXPECT_TRUE(statuses.contains(QStringLiteral("上下文已接近窗口，较早的对话压缩成了一份检查点。")));
  bool sawCheckpoint = false;
  for (const auto& m : client->streamed.last()) sawCheckpoint |= m.content.contains(QStringLiteral("- 读了三章"));
  EXPECT_TRUE(sawCheckpoint);
  for (const Json& j : lines(r))
    if (j["event_type"] == "compaction") {
      // Counted after trimming: 15 for the heading, 1 for the line break and 6 for the list item,
      // without the four outer spaces.
      EXPECT_EQ(j["payload"]["checkpointChars"], 22);
    }
}

struct BadSummary {
  const char* name;
  QString content;
  QString finish;
  const char* expectedError;  // nullptr: silently dropped
};

class BadSummaries : public CompactingRun, public ::testing::WithParamInterface<BadSummary> {};

TEST_P(BadSummaries, LeaveTheMessagesAsTheyWere) {
  const BadSummary b = GetParam();
  // Captured by value, as the handler runs later, inside the run.
  client->onChat = [b](QList<ChatMessage>, CancelToken) -> QCoro::Task<ChatCompletion> {
    ChatCompletion c;
    c.content = b.content;
    c.finishReason = b.finish;
    co_return c;
  };
  auto r = runner();
  auto [res, error] = attempt(r->run({}, QStringLiteral("系统"), QStringLiteral("读")));
  ASSERT_FALSE(error);
  EXPECT_EQ(res->text, QStringLiteral("完成"));
  EXPECT_FALSE(types(r).contains(QStringLiteral("compaction")));
  bool failedLogged = false;
  for (const Json& j : lines(r))
    if (j["event_type"] == "compaction_failed") {
      failedLogged = true;
      EXPECT_EQ(fromStd(j["payload"]["error"].get<std::string>()), QString::fromUtf8(b.expectedError));
    }
  // Holds both ways: an unusable summary must leave a failure event, and one that is merely too
  // long must leave none.
  EXPECT_EQ(failedLogged, b.expectedError != nullptr);
  // All 8 messages reach the final round, so a rejected summary has removed nothing.
  EXPECT_EQ(client->streamed.last().size(), 1 + 1 + 3 * 2 + 0);  // system, goal, three calls with results
}

// Covers a summary cut off by the output limit, one that is only spaces, and one of 20000
// characters, more than the 9000 that the three results hold together. The last argument turns the
// name into part of the test's name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BadSummaries,
    ::testing::Values(BadSummary{"cut", QStringLiteral("## Primary"), QStringLiteral("length"),
                                 "检查点被输出上限截断了（不完整的摘要不能用）"},
                      BadSummary{"empty", QStringLiteral("   "), QStringLiteral("stop"), "总结没有产出任何文本"},
                      BadSummary{"notSmaller", QString(20000, u'长'), QStringLiteral("stop"), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompactingRun, AHungSummariserEndsAtItsTimeoutAndAtStop) {
  client->onChat = [](QList<ChatMessage>, CancelToken cancel) -> QCoro::Task<ChatCompletion> {
    // A server that never answers: only the cancel token ends the wait.
    while (!cancel.isCancelled()) co_await pauseMs(10);
    throw RequestCancelledError();
  };
  auto r = runner();
  CheckpointSummarizerOptions o;
  // Short, so the timeout cancels the token and the run goes on without a checkpoint.
  o.timeout = 300ms;
  r->summarizer = makeCheckpointSummarizer(client, o);
  auto [res, error] = attempt(r->run({}, QStringLiteral("系统"), QStringLiteral("读")));
  ASSERT_FALSE(error);
  EXPECT_EQ(res->text, QStringLiteral("完成"));
  EXPECT_TRUE(types(r).contains(QStringLiteral("compaction_failed")));

  // Stop while the summary is pending ends the run without waiting.
  round = 0;
  auto r2 = runner();
  // Ten minutes, so only the stop can end the wait within the test.
  o.timeout = 600000ms;
  r2->summarizer = makeCheckpointSummarizer(client, o);
  client->onChat = [r2](QList<ChatMessage>, CancelToken cancel) -> QCoro::Task<ChatCompletion> {
    // Posted to the event loop, so the stop arrives while the summary is already waiting and not
    // from inside the request.
    QTimer::singleShot(0, [r2] { r2->cancel(); });
    while (!cancel.isCancelled()) co_await pauseMs(10);
    throw RequestCancelledError();
  };
  auto [res2, error2] = attempt(r2->run({}, QStringLiteral("系统"), QStringLiteral("读")));
  ASSERT_FALSE(error2);
  // A stopped run returns without an error and still closes its journal.
  EXPECT_EQ(types(r2).last(), QStringLiteral("run_end"));
}

}  // namespace
