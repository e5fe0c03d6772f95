// The timeline merge, freezing, think-tag split and the change signature.
#include "assistant/thread_message.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Builds short timelines by hand, passes them to the functions that merge, freeze, split and
// measure thread messages, and compares what comes back. Steps are made by step() and mostly
// compared through kinds(), which keeps kind and text only, so start times and tool names are
// checked separately where they matter. No widget, clock or network is involved: each time is an
// offset from t0.
TimelineStep step(const char* kind, const QString& text, std::optional<QString> tool = std::nullopt,
                  std::optional<MicroTime> at = std::nullopt) {
  TimelineStep s;
  s.kind = QString::fromLatin1(kind);
  s.text = text;
  s.toolName = std::move(tool);
  s.startedAt = at;
  return s;
}

// Joins kind and text with a space, so a whole timeline compares as a string list and order and
// length are checked too. A wrong start time or tool name does not show here.
QStringList kinds(const QList<TimelineStep>& t) {
  QStringList out;
  for (const auto& s : t) out << s.kind + u' ' + s.text;
  return out;
}

// 1,000 seconds after the epoch; the tests add microseconds to it, so elapsed times are exact.
const MicroTime t0 = MicroTime::fromMicros(1'000'000'000);

}  // namespace

TEST(TimelineMerge, FollowsTheMergeRules) {
  struct Case {
    const char* name;
    QList<TimelineStep> before;
    TimelineStep event;
    QStringList after;
  };
  // Each row is one merge. QString() as the tool name is a present but empty optional, unlike the
  // default nullopt, and that alone decides whether the stream replaces the running or follows it.
  // The stream " 读取 " still matches the tool text "读取", so outer spaces do not count. In the last
  // row the nameless running "m" and the stream go, while the question's running and the finished
  // tool stay.
  const QList<Case> cases = {
      {"empty takes the event", {}, step("stream", "a"), {"stream a"}},
      {"stream replaces a model-call running", {step("running", "发给模型")}, step("stream", "a"), {"stream a"}},
      {"stream after a running with an empty name is appended",
       {step("running", "r", QString())},
       step("stream", "a"),
       {"running r", "stream a"}},
      {"tool replaces the stream of the same text", {step("stream", " 读取 ")}, step("tool", "读取", "file_read"),
       {"tool 读取"}},
      {"tool replaces its own running", {step("running", "正在执行", "file_read")}, step("tool", "读取", "file_read"),
       {"tool 读取"}},
      {"tool of another name is appended", {step("running", "正在执行", "file_read")}, step("tool", "写", "file_write"),
       {"running 正在执行", "tool 写"}},
      {"final keeps tool runnings only",
       {step("running", "m"), step("running", "q", QStringLiteral("question")), step("stream", "s"),
        step("tool", "t", QStringLiteral("file_read"))},
       step("final", "f"),
       {"running q", "tool t", "final f"}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(mergeStatusEvent(c.before, c.event)), c.after) << c.name;
}

TEST(TimelineMerge, StreamsKeepTheFirstStartTimeAndRunningsMerge) {
  auto t = mergeStatusEvent({step("stream", "a", std::nullopt, t0)}, step("stream", "ab", std::nullopt, t0));
  // Each stream event carries the whole text so far, so the merge replaces: "ab" then "abc" gives
  // "abc", not "ababc". The start time stays that of the first event, although this one is 5
  // microseconds later.
  t = mergeStatusEvent(t, step("stream", "abc", std::nullopt, MicroTime::fromMicros(t0.micros() + 5)));
  ASSERT_EQ(t.size(), 1);
  EXPECT_EQ(t[0].text, QStringLiteral("abc"));
  EXPECT_EQ(t[0].startedAt, t0);
  // Two runnings without a tool name become one row with the newer text and the older start.
  auto r = mergeStatusEvent({step("running", "一", std::nullopt, t0)},
                            step("running", "二", std::nullopt, MicroTime::fromMicros(t0.micros() + 9)));
  ASSERT_EQ(r.size(), 1);
  EXPECT_EQ(r[0].text, QStringLiteral("二"));
  EXPECT_EQ(r[0].startedAt, t0);
}

TEST(TimelineMerge, ExchangesAreCapturedFromResults) {
  TimelineStep e = step("tool", "读取", QStringLiteral("file_read"));
  // With neither a call id nor a result there is nothing to record yet.
  EXPECT_TRUE(captureToolExchange({}, e).isEmpty());
  e.toolCallId = QStringLiteral("c1");
  e.result = QStringLiteral("正文");
  const auto ex = captureToolExchange({}, e);
  ASSERT_EQ(ex.size(), 1);
  // The step never had arguments set, and the exchange records them as an empty JSON object.
  EXPECT_EQ(ex[0], (ToolExchange{QStringLiteral("c1"), QStringLiteral("file_read"), QStringLiteral("{}"),
                                 QStringLiteral("正文")}));
}

TEST(TimelineFreeze, RunningStepsBecomeErrorsOrWaiting) {
  // 3.9 seconds after t0, yet the texts below say 3: whole seconds, rounded down.
  const MicroTime now = MicroTime::fromMicros(t0.micros() + 3'900'000);
  // The model-call running has no tool name and disappears. A tool's running becomes an error, a
  // question's becomes waiting. The seconds are left out when the step started at `now` (zero
  // elapsed) or has no start time.
  const QList<TimelineStep> frozen = freezeStatusEvents(
      {step("running", "发给模型", std::nullopt, t0), step("tool", "读取", QStringLiteral("file_read")),
       step("running", "正在执行 写入", QStringLiteral("file_write"), t0),
       step("running", "问", QStringLiteral("question"), t0), step("running", "问", QStringLiteral("question"), now),
       step("running", "正在执行 x", QStringLiteral("x"))},
      now);
  EXPECT_EQ(kinds(frozen), (QStringList{"tool 读取", "error 正在执行 写入（已 3 秒，未完成）",
                                        "waiting 已向你提问，等你回答（已等 3 秒）", "waiting 已向你提问，等你回答",
                                        "error 正在执行 x（未完成）"}));
  // Without a running step the list comes back equal, times and names included.
  const QList<TimelineStep> calm = {step("tool", "读取")};
  EXPECT_EQ(freezeStatusEvents(calm, now), calm);
}

TEST(ThinkTags, SplitsAnswerFromThinking) {
  // An unclosed tag takes the rest as thinking, and two pieces are joined by a newline: "a\nc". A
  // closing tag with no opening one makes everything before it thinking. Either spelling closes
  // the other, but a second closing tag stays in the answer. Blank thinking counts as none.
  struct Case {
    QString reply, answer, thinking;
  } cases[] = {
      {"<think>a</think>b<thinking>c", "b", "a\nc"},
      {"x</think>y", "y", "x"},
      {"<think>a</thinking>b</think>c", "b</think>c", "a"},
      {"  plain  ", "plain", ""},
      {"<think> </think>ok", "ok", ""},
  };
  for (const Case& c : cases) {
    const ParsedReply p = parseReplyThinking(c.reply);
    EXPECT_EQ(p.answer, c.answer) << c.reply.toStdString();
    EXPECT_EQ(p.thinking, c.thinking) << c.reply.toStdString();
  }
}

TEST(ThreadText, LiveTextDividerSignatureAndSize) {
  ThreadMessage reply;
  EXPECT_EQ(liveReplyText(reply), QString());
  // The last stream step is the live text, not the first and not all of them joined.
  reply.toolSteps = {step("stream", "一"), step("tool", "t"), step("stream", "二三")};
  EXPECT_EQ(liveReplyText(reply), QStringLiteral("二三"));
  // Once the message has content, it wins over the stream steps, which are still there.
  reply.content = QStringLiteral("答");
  EXPECT_EQ(liveReplyText(reply), QStringLiteral("答"));
  const ThreadMessage user = ThreadMessage::user(QStringLiteral("问"));
  EXPECT_EQ(liveReplyText(user), QString());

  EXPECT_EQ(appendAfterDivider(QStringLiteral("新"), QString()), QStringLiteral("新"));
  // The second argument is the older text and goes above the divider; when it is empty no divider
  // is written.
  EXPECT_EQ(appendAfterDivider(QStringLiteral("新"), QStringLiteral("旧")), QStringLiteral("旧\n\n---\n\n新"));

  reply.processContent = QStringLiteral("想");
  reply.truncatedByLength = true;
  reply.toolExchanges = {ToolExchange{QStringLiteral("c"), {}, QStringLiteral("{}"), QStringLiteral("结果")}};
  // 1 + 1 + 1 + (1 + 1 + 2) + 2
  EXPECT_EQ(conversationSignature({user, reply}), QStringLiteral("2:10"));
  EXPECT_EQ(messageTextLength({user, reply}, 1), 6);
  // The list holds indexes 0 and 1, so 2 and -1 are out of range and count as 0.
  EXPECT_EQ(messageTextLength({user, reply}, 2), 0);
  EXPECT_EQ(messageTextLength({user, reply}, -1), 0);
}
