// The earlier conversation as the model gets it: groups taken whole within
// the budget, think tags, tool exchanges or summary lines, and what is left
// out.
#include "agent/context_compaction.h"
#include "ai/ai_context_prefs.h"
#include "assistant/history_window.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

ThreadMessage user(const QString& text) { return ThreadMessage::user(text); }
// The role is left at its default, which shows up as "assistant" in the expected lines of the
// tests below.
ThreadMessage reply(const QString& text, const QString& thinking = {}) {
  ThreadMessage m;
  m.content = text;
  m.processContent = thinking;
  return m;
}
ThreadMessage toolReply(const QString& text, QList<ToolExchange> exchanges, QList<TimelineStep> steps = {}) {
  ThreadMessage m = reply(text);
  m.toolExchanges = std::move(exchanges);
  m.toolSteps = std::move(steps);
  return m;
}
TimelineStep plainStep(const QString& kind, const QString& text) {
  TimelineStep s;
  s.kind = kind;
  s.text = text;
  return s;
}

// Flattens each message to "role:content", then adds "[id name arguments]" for each call and
// "@id/name" for a tool result. A whole window can then be compared in one expectation that also
// covers order, as in "tool:正文@c1/file_read".
QStringList describe(const QList<ChatMessage>& messages) {
  QStringList out;
  for (const ChatMessage& m : messages) {
    QString line = m.role + u':' + m.content;
    if (m.toolCalls)
      for (const ToolCall& c : *m.toolCalls) line += u'[' + c.id + u' ' + c.name + u' ' + c.arguments + u']';
    if (m.toolCallId) line += u'@' + *m.toolCallId + u'/' + m.name.value_or(QString());
    out << line;
  }
  return out;
}

}  // namespace

TEST(HistoryBudget, GroupsAreTakenWholeNewestFirstUntilOneDoesNotFit) {
  // The lengths 10, 50 and 30 differ, so each budget below picks out one outcome. In the order
  // sent, the newest message is the one of 30.
  const QString a(10, u'a'), b(50, u'b'), c(30, u'c');
  struct Case {
    const char* name;
    int64_t budget;
    QStringList expected;
  };
  // At 80 the groups of 30 and 50 fill the budget exactly, so the limit is inclusive. At 5 even
  // the newest group is too large, yet it is still sent, so the model does not get an empty
  // history.
  const Case cases[] = {
      // 30 is taken, 50 does not fit, 10 is not considered although it would.
      {"a gap is never made", 60, {"user:" + c}},
      {"the newest alone beyond the budget", 5, {"user:" + c}},
      {"two fit exactly", 80, {"user:" + b, "user:" + c}},
      {"all fit", 90, {"user:" + a, "user:" + b, "user:" + c}},
  };
  for (const Case& k : cases)
    EXPECT_EQ(describe(selectHistoryWindow({user(a), user(b), user(c)}, k.budget)), k.expected) << k.name;

  // A reply's group counts its tool-call names and arguments too.
  const ThreadMessage withTool = toolReply(QString(), {ToolExchange{"c1", "file_read", QString(20, u'x'), "r"}});
  // sizes: user 10; reply: 9 + 20 (the call) + 1 (the result) = 30.
  EXPECT_EQ(selectHistoryWindow({user(a), withTool}, 40).size(), 3);
  // One character less and the user's 10 no longer fit beside the reply's 30. The two messages
  // left are the assistant's call and its tool result, which stay together because they form one
  // group.
  EXPECT_EQ(selectHistoryWindow({user(a), withTool}, 39).size(), 2);
  EXPECT_EQ(selectHistoryWindow({user(a), withTool}, 39).first().role, "assistant");
}

TEST(HistoryConversion, ThinkTagsExchangesAndSummaries) {
  // The first result is padded with spaces to show that results are trimmed: the expected line
  // holds "正文" without them.
  const QList<ToolExchange> exchanges{ToolExchange{"c1", "file_read", R"({"path":"a.md"})", "  正文  "},
                                      ToolExchange{"c2", "file_edit", "{}", "已改"}};
  struct Case {
    const char* name;
    ThreadMessage message;
    bool withExchanges;
    QStringList expected;
  };
  const Case cases[] = {
      {"thinking only ends without a blank line", reply("", " 想一想 "), true,
       {"assistant:<think>\n想一想\n</think>"}},
      {"thinking and answer", reply(" 答 ", "想"), true, {"assistant:<think>\n想\n</think>\n\n答"}},
      {"exchanges without text send only the calls", toolReply("", exchanges), true,
       {R"(assistant:[c1 file_read {"path":"a.md"}][c2 file_edit {}])", "tool:正文@c1/file_read",
        "tool:已改@c2/file_edit"}},
      {"without exchanges the summary line follows the answer", toolReply("好了", exchanges), false,
       {QStringLiteral("assistant:好了\n\n（我这一轮实际调用的工具：file_read（{\"path\":\"a.md\"}）；file_edit（{}））")}},
      {"thinking, no answer, summary", [&] {
         // toolReply takes no thinking, so it is set afterwards. This message has both steps and
         // exchanges, and the expected summary names the step label "读取 a.md" rather than the
         // exchanges.
         ThreadMessage m = toolReply("", exchanges, {plainStep("tool", "读取 a.md")});
         m.processContent = "想";
         return m;
       }(),
       false, {QStringLiteral("assistant:<think>\n想\n</think>\n\n（我这一轮实际调用的工具：读取 a.md）")}},
      {"an empty reply adds nothing", reply("  "), true, {}},
  };
  // The budget is far above every case's size, so the results depend on the conversion alone.
  for (const Case& k : cases)
    EXPECT_EQ(describe(selectHistoryWindow({k.message}, 1'000'000, k.withExchanges)), k.expected) << k.name;
}

TEST(HistoryConversion, RunningRepliesQuestionsAndBlankMessagesAreLeftOut) {
  // A pending reply is dropped even though it already has text, and a question is dropped although
  // its own field is filled. The one message that remains is also trimmed.
  ThreadMessage running = reply("写到一半");
  running.pending = true;
  ThreadMessage question;
  question.isQuestion = true;
  question.question = "主角叫什么？";
  EXPECT_EQ(describe(selectHistoryWindow({user("  你好  "), user("   "), question, running}, 1000)),
            QStringList{"user:你好"});
}

TEST(ToolSummary, LabelsOnceTheLastSixAndArgumentsCut) {
  // The thinking step and the blank label do not count, and "读取 a" counts once, which leaves seven
  // labels. The limit of six then drops the oldest, "读取 a", and keeps "失败 b" to "读取 e".
  QList<TimelineStep> steps{plainStep("tool", "读取 a"), plainStep("thinking", "想"), plainStep("tool", "读取 a"),
                            plainStep("error", "失败 b"), plainStep("retry", "重试"), plainStep("fallback", "换路"),
                            plainStep("tool", " "),       plainStep("tool", "写入 c"), plainStep("tool", "写入 d"),
                            plainStep("tool", "读取 e")};
  EXPECT_EQ(toolSummaryLine(toolReply("", {}, steps)),
            QStringLiteral("（我这一轮实际调用的工具：失败 b；重试；换路；写入 c；写入 d；读取 e）"));
  // The first three steps are a label, a thinking step and the same label again, so a single entry
  // remains.
  steps.resize(3);
  EXPECT_EQ(toolSummaryLine(toolReply("", {}, steps)), QStringLiteral("（我这一轮实际调用的工具：读取 a）"));

  // At 81 characters the arguments are one over the limit, so 80 are kept and an ellipsis follows.
  // The two calls differ in id alone, so their equal labels merge into one.
  const QString longArgs(81, u'x');
  const ThreadMessage fromExchanges =
      toolReply("", {ToolExchange{"c1", "web_search", longArgs, ""}, ToolExchange{"c2", "web_search", longArgs, ""}});
  EXPECT_EQ(toolSummaryLine(fromExchanges),
            QStringLiteral("（我这一轮实际调用的工具：web_search（") + QString(80, u'x') + QStringLiteral("…））"));
  // With neither steps nor exchanges there is no summary at all, not even empty brackets.
  EXPECT_EQ(toolSummaryLine(reply("只有回答")), QString());
}

TEST(HistoryBudget, FromTheWritersParameters) {
  test::TempHome home;
  AiContextPrefs prefs([&](QString*) { return std::optional<QString>(home.home()); });
  prefs.load();
  EXPECT_EQ(prefs.usableContextTokens(), 714342);
  // Three times 714342 would be 2143026, two more than expected here, so the budget is not simply
  // the reported token count times three. In the smaller case below the two do agree: 16384 times
  // 3 is 49152.
  EXPECT_EQ(historyCharBudget(&prefs), 2143024);
  prefs.setWindowK(20);
  prefs.setReserveK(0);
  EXPECT_EQ(prefs.usableContextTokens(), 16384);
  EXPECT_EQ(historyCharBudget(&prefs), 49152);
  // Without preferences to ask, a fixed budget applies.
  EXPECT_EQ(historyCharBudget(nullptr), 60000);
}
