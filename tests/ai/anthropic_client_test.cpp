// The Anthropic client against a scripted server over real TCP.
#include "client_fixture.h"

using namespace pnd;
using namespace pnd::test;

namespace {

QByteArray event(const char* name, const Json& data, bool space = true) {
  return QByteArray("event: ") + name + "\n" + (space ? "data: " : "data:") + dumpJson(data) + "\n\n";
}

Json textDelta(int index, const QString& text) {
  return Json{{"type", "content_block_delta"}, {"index", index}, {"delta", Json{{"type", "text_delta"}, {"text", text.toStdString()}}}};
}

Json jsonDelta(int index, const QString& part) {
  return Json{{"type", "content_block_delta"},
              {"index", index},
              {"delta", Json{{"type", "input_json_delta"}, {"partial_json", part.toStdString()}}}};
}

Json messageStart(int input) {
  return Json{{"type", "message_start"}, {"message", Json{{"id", "m1"}, {"usage", Json{{"input_tokens", input}, {"output_tokens", 1}}}}}};
}

Json messageDelta(const char* stop, int output) {
  return Json{{"type", "message_delta"}, {"delta", Json{{"stop_reason", stop}}}, {"usage", Json{{"output_tokens", output}}}};
}

const QByteArray kStop = event("message_stop", Json{{"type", "message_stop"}});

}  // namespace

class AnthropicStream : public ClientTest {};

TEST_F(AnthropicStream, BlocksThinkingToolUseAndStopReasons) {
  server.enqueue(FakeReply::sse({
      event("message_start", messageStart(120), false),
      event("content_block_start", Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", Json{{"type", "thinking"}}}}),
      event("content_block_delta", Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", Json{{"type", "thinking_delta"}, {"thinking", "先列提纲"}}}}),
      event("content_block_delta", textDelta(1, QStringLiteral("好的，")), false),
      event("content_block_start", Json{{"type", "content_block_start"}, {"index", 2}, {"content_block", Json{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "file_read"}}}}),
      event("content_block_delta", jsonDelta(2, QStringLiteral("{\"pa"))),
      event("content_block_delta", jsonDelta(2, QStringLiteral("th\":\"大纲"))),
      event("content_block_delta", jsonDelta(2, QStringLiteral(".md\"}"))),
      "event: ping\ndata: {\"type\": \"ping\"}\n\n",
      event("message_delta", messageDelta("tool_use", 57)),
      kStop,
  }));
  auto client = anthropic(custom(Protocol::anthropic, QStringLiteral("claude-sonnet-4-5")));
  const StreamResult res = drain(client->streamChat(4096, hello(), {}, 0.7));
  ASSERT_TRUE(res.done) << errorText(res.error).toStdString();
  EXPECT_EQ(res.reasoning(), QStringLiteral("先列提纲"));
  EXPECT_EQ(res.answer(), QStringLiteral("好的，"));
  ASSERT_EQ(res.done->toolCalls.size(), 1);
  EXPECT_EQ(res.done->toolCalls[0], (ToolCall{QStringLiteral("toolu_1"), QStringLiteral("file_read"), QStringLiteral("{\"path\":\"大纲.md\"}")}));
  EXPECT_EQ(res.done->finishReason, QStringLiteral("tool_calls"));
  EXPECT_EQ(res.done->usage, (TokenUsage{120, 57, std::nullopt, 0}));

  const FakeRequest req = server.requests().last();
  EXPECT_EQ(req.path, QByteArray("/v1/messages"));
  EXPECT_EQ(req.header("x-api-key"), QByteArray("sk-test-key-123"));
  EXPECT_EQ(req.header("anthropic-version"), QByteArray("2023-06-01"));
  EXPECT_FALSE(req.hasHeader("Authorization"));
  EXPECT_EQ(req.json()["system"].get<std::string>(), "规则");

  server.enqueue(FakeReply::sse({event("message_start", messageStart(120)), event("content_block_delta", textDelta(0, QStringLiteral("长"))),
                                 event("message_delta", messageDelta("max_tokens", 4096)), kStop}));
  const StreamResult cut = drain(client->streamChat(4096, hello(), {}, 0.7));
  EXPECT_EQ(cut.done->finishReason, QStringLiteral("max_tokens"));
  EXPECT_EQ(client->lastFinishReason(), QStringLiteral("length"));
  EXPECT_EQ(client->lastUsage(), (TokenUsage{120, 4096, std::nullopt, 0}));
}

TEST_F(AnthropicStream, ErrorEventAndMissingStopAreFailures) {
  server.enqueue(FakeReply::sse({event("message_start", messageStart(10)), event("content_block_delta", textDelta(0, QStringLiteral("半"))),
                                 event("error", Json{{"type", "error"}, {"error", Json{{"type", "overloaded_error"}, {"message", "Overloaded"}}}})}));
  auto client = anthropic(custom(Protocol::anthropic));
  StreamResult res = drain(client->streamChat(100, hello(), {}, 0.7));
  EXPECT_FALSE(res.done);
  AIException e = aiError(res.error);
  EXPECT_EQ(e.type(), AIExceptionType::serverError);
  EXPECT_TRUE(e.retryable());
  EXPECT_EQ(classifyAiError(res.error).toDisplay().hint, QStringLiteral("请稍后重试"));

  server.enqueue(FakeReply::sse({event("message_start", messageStart(10)), event("content_block_delta", textDelta(0, QStringLiteral("半")))}));
  res = drain(client->streamChat(100, hello(), {}, 0.7));
  EXPECT_FALSE(res.done);
  EXPECT_EQ(aiError(res.error).type(), AIExceptionType::networkError);
}

TEST_F(AnthropicStream, TwoHundredDeltasWithAToolCall) {
  QList<QByteArray> events{event("message_start", messageStart(2048))};
  QString expected;
  for (int i = 0; i < 200; ++i) {
    const QString piece = QStringLiteral("云%1").arg(i);
    expected += piece;
    events << event("content_block_delta", textDelta(0, piece));
  }
  events << event("content_block_start", Json{{"type", "content_block_start"}, {"index", 1},
                                              {"content_block", Json{{"type", "tool_use"}, {"id", "toolu_9"}, {"name", "file_write"}}}});
  QString args;
  for (const QString& part : {QStringLiteral("{\"path\":\"第2章.md\","), QStringLiteral("\"content\":\"夜"), QStringLiteral("雨\"}")}) {
    events << event("content_block_delta", jsonDelta(1, part));
    args += part;
  }
  events << event("message_delta", messageDelta("tool_use", 777)) << kStop;
  server.enqueue(FakeReply::sse(events, 200, 0));
  const StreamResult res = drain(anthropic(custom(Protocol::anthropic))->streamChat(4096, hello(), {}, 0.7));
  ASSERT_TRUE(res.done) << errorText(res.error).toStdString();
  EXPECT_EQ(res.answer(), expected);
  EXPECT_EQ(res.done->content, expected);
  ASSERT_EQ(res.done->toolCalls.size(), 1);
  EXPECT_EQ(res.done->toolCalls[0], (ToolCall{QStringLiteral("toolu_9"), QStringLiteral("file_write"), args}));
  EXPECT_EQ(res.done->usage, (TokenUsage{2048, 777, std::nullopt, 0}));
}

TEST_F(AnthropicStream, WholeRepliesChatAndText) {
  server.enqueue(FakeReply::json(200, R"({"content":[{"type":"text","text":"A"},{"type":"tool_use","id":"","name":"file_read","input":{"path":"x"}},
      {"type":"thinking","thinking":"嗯"},{"type":"text","text":"B"}],"stop_reason":"tool_use","usage":{"input_tokens":7,"output_tokens":3}})"));
  auto client = anthropic(custom(Protocol::anthropic, QStringLiteral("claude-sonnet-4-5")));
  auto [c, err] = attempt(client->chat(100, hello(), {}, 0.9));
  ASSERT_TRUE(c) << errorText(err).toStdString();
  EXPECT_EQ(c->content, QStringLiteral("AB"));
  EXPECT_EQ(c->reasoning, QStringLiteral("嗯"));
  ASSERT_EQ(c->toolCalls.size(), 1);
  EXPECT_EQ(c->toolCalls[0].id, QStringLiteral("tool_0"));
  EXPECT_EQ(c->finishReason, QStringLiteral("tool_calls"));
  EXPECT_DOUBLE_EQ(server.requests().last().json()["temperature"].get<double>(), 0.2);
  EXPECT_FALSE(server.requests().last().json().contains("stream"));

  server.enqueue(FakeReply::json(200, R"({"content":[{"type":"text","text":"一"},{"type":"text","text":"二"}],"stop_reason":"max_tokens"})"));
  auto [t, terr] = attempt(client->text(100, hello()));
  EXPECT_EQ(t, QStringLiteral("一二"));
  EXPECT_EQ(client->lastFinishReason(), QStringLiteral("length"));

  server.enqueue(FakeReply::json(200, R"({"content":[{"type":"text","text":"一"},{"type":"text","text":"二"}]})"));
  const TextResult pieces = drainText(client->streamText(100, hello()));
  EXPECT_EQ(pieces.pieces, (QStringList{"一", "二"}));
  EXPECT_FALSE(client->lastFinishReason());
}
