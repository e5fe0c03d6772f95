// The OpenAI-compatible client against a scripted server over real TCP.
#include "client_fixture.h"

using namespace pnd;
using namespace pnd::test;

namespace {

// Builds one SSE data line whose delta holds a single tool-call fragment. A null id or name leaves
// that key out, which is how the later fragments of a streamed call look: they are tied to their
// call by the index alone. args is written in each case, so it must not be null.
QByteArray toolDelta(int index, const char* id, const char* name, const char* args) {
  Json fn = Json::object();
  if (name) fn["name"] = name;
  fn["arguments"] = args;
  Json call = Json{{"index", index}};
  if (id) call["id"] = id;
  call["function"] = fn;
  return dataLine(choiceDelta(Json{{"tool_calls", Json::array({call})}}));
}

}  // namespace

class OpenAiStream : public ClientTest {};

// One reply is cut at awkward places: inside a JSON line, inside a character, and with tool
// fragments out of index order. The result must be the same as if it had arrived whole.
TEST_F(OpenAiStream, AssemblesAcrossAnySegmentation) {
  const QByteArray cjk = QStringLiteral("龍").toUtf8();  // three bytes
  const QByteArray split = dataLine(choiceDelta(Json{{"content", "春天的龍"}}));
  // indexOf finds the first of the three bytes, so adding one leaves one byte in the first chunk
  // and two in the second. A client that decoded each chunk to text by itself would garble the
  // character. This relies on dataLine writing raw UTF-8: with escapes indexOf would return -1 and
  // the cut would fall at 0.
  const qsizetype inChar = split.indexOf(cjk) + 1;  // inside the UTF-8 sequence
  const QByteArray reasoning = dataLine(choiceDelta(Json{{"reasoning_content", "先想一想"}}));
  FakeReply r;
  r.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  r.chunk(reasoning.left(20)).pause(15).chunk(reasoning.mid(20));  // a line split mid-JSON
  r.chunk(split.left(inChar)).pause(15).chunk(split.mid(inChar));
  r.chunk("data:" + dumpJson(choiceDelta(Json{{"content", "被忽略"}})) + "\n\n");  // no space: not a data line
  // Index 1 opens before index 0 and is finished after it, so the client has to join arguments by
  // index and not by arrival: {"dir": waits until "章节内容"} comes two chunks later.
  r.chunk(toolDelta(1, "call_b", "file_list", "{\"dir\":")).pause(5);
  r.chunk(toolDelta(0, "call_a", "file_read", "{\"path\":\"第1章.md\"}"));
  r.chunk(toolDelta(1, nullptr, nullptr, "\"章节内容\"}"));
  r.chunk(dataLine(choiceDelta(Json::object(), "tool_calls")));
  // Usage comes in a chunk of its own, with an empty choices array, after the finish reason. A
  // client that stopped reading at the finish reason, or took choices[0] unchecked, would miss it
  // or break here.
  r.chunk(dataLine(Json{{"choices", Json::array()}, {"usage", Json{{"prompt_tokens", 30}, {"completion_tokens", 12}, {"prompt_cache_hit_tokens", 8}}}}));
  r.chunk("data: [DONE]\n\n");
  r.chunk(contentDelta(QStringLiteral("末行没有换行")).trimmed());  // a final line without LF is not handled
  r.endChunks().close();
  server.enqueue(r);

  auto client = openAi(custom());
  // The arguments are the output cap, the messages, the tools (none here) and the temperature.
  const StreamResult res = drain(client->streamChat(1000, hello(), {}, 0.5));
  ASSERT_FALSE(res.error) << errorText(res.error).toStdString();
  EXPECT_EQ(res.reasoning(), QStringLiteral("先想一想"));
  EXPECT_EQ(res.answer(), QStringLiteral("春天的龍"));
  ASSERT_TRUE(res.done);
  // The done event has to be the last one, so the content line sent after [DONE] may not produce
  // another event.
  EXPECT_EQ(res.eventsAfterDone, 0);
  EXPECT_EQ(res.done->content, QStringLiteral("春天的龍"));
  ASSERT_EQ(res.done->toolCalls.size(), 2);
  // Calls are ordered by index: call_b arrived first, but its index of 1 puts it second.
  EXPECT_EQ(res.done->toolCalls[0].id, QStringLiteral("call_a"));
  EXPECT_EQ(res.done->toolCalls[1].arguments, QStringLiteral("{\"dir\":\"章节内容\"}"));
  EXPECT_EQ(res.done->finishReason, QStringLiteral("tool_calls"));
  // The third value is the total. The server sent none, so it stays empty and is not worked out as
  // 42. The cached count of 8 comes from prompt_cache_hit_tokens.
  EXPECT_EQ(res.done->usage, (TokenUsage{30, 12, std::nullopt, 8}));
  EXPECT_EQ(client->lastUsage(), res.done->usage);
  EXPECT_EQ(client->lastFinishReason(), QStringLiteral("tool_calls"));
  // A stream that delivered something is not followed by the whole, unstreamed request that the
  // next test describes.
  EXPECT_EQ(server.requests().size(), 1);
}

// A stream that holds nothing but [DONE] gives no reply and no error, so the client asks again
// without streaming. Replies are served in the order queued: the empty stream goes to the first
// request, the whole reply to the second.
TEST_F(OpenAiStream, DoneOnlyFallsBackToOneWholeRequest) {
  server.enqueue(FakeReply::sse({"data: [DONE]\n\n"}));
  server.enqueue(FakeReply::json(200, R"({"choices":[{"message":{"content":"整段回复","reasoning_content":"想过了"},"finish_reason":"stop"}],
      "usage":{"prompt_tokens":5,"completion_tokens":4,"prompt_tokens_details":{"cached_tokens":1}}})"));
  auto client = openAi(custom());
  const StreamResult res = drain(client->streamChat(1000, hello(), {}, 0.5));
  ASSERT_FALSE(res.error) << errorText(res.error).toStdString();
  // The whole reply is handed on through the same stream interface, as one reasoning chunk
  // followed by one text chunk, so the consumer needs no second code path.
  ASSERT_EQ(res.chunks.size(), 2);
  EXPECT_TRUE(res.chunks[0].isReasoning);
  EXPECT_EQ(res.chunks[1].text, QStringLiteral("整段回复"));
  // Here the cached count comes from prompt_tokens_details, the other place a provider may report
  // it.
  EXPECT_EQ(res.done->usage, (TokenUsage{5, 4, std::nullopt, 1}));
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_TRUE(server.requests()[0].json().contains("stream"));
  // The second request leaves the stream key out altogether instead of sending false. It also
  // drops the Accept header, which would ask for an event stream.
  EXPECT_FALSE(server.requests()[1].json().contains("stream"));
  EXPECT_FALSE(server.requests()[1].hasHeader("Accept"));
}

// A finish reason is an answer in itself. With "length" the reply ends normally with empty
// content, and unlike a bare [DONE] it does not trigger a second request, which could use up its
// cap in the same way.
TEST_F(OpenAiStream, LengthWithoutTextIsAnEmptyCutReply) {
  server.enqueue(FakeReply::sse({dataLine(choiceDelta(Json::object(), "length")), "data: [DONE]\n\n"}));
  auto client = openAi(custom());
  const StreamResult res = drain(client->streamChat(1000, hello(), {}, 0.5));
  ASSERT_TRUE(res.done);
  EXPECT_EQ(res.done->finishReason, QStringLiteral("length"));
  EXPECT_TRUE(res.done->content.isEmpty());
  EXPECT_EQ(client->lastFinishReason(), QStringLiteral("length"));
  EXPECT_EQ(server.requests().size(), 1);
}

// An error object in the body ends the stream as a failure, even though text came before it and
// [DONE] comes after it. The text already handed out stays with the consumer, but no done event
// follows.
TEST_F(OpenAiStream, ErrorLineMidStreamIsAFailureNotAReply) {
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("开头")),
                                 "data: {\"error\":{\"message\":\"upstream overloaded\",\"type\":\"server_error\"}}\n\n",
                                 "data: [DONE]\n\n"}));
  // The temporary returned by openAi lasts until the end of this full expression, so the client is
  // still there while drain reads from it.
  const StreamResult res = drain(openAi(custom())->streamChat(1000, hello(), {}, 0.5));
  EXPECT_EQ(res.answer(), QStringLiteral("开头"));
  EXPECT_FALSE(res.done);
  const AIException e = aiError(res.error);
  EXPECT_EQ(e.type(), AIExceptionType::serverError);
  EXPECT_TRUE(e.retryable());
}

// The body closes after some text, with neither a finish reason nor [DONE]. The text may have been
// cut off, so it must not pass for a finished reply; it is reported as a network error that may be
// retried.
TEST_F(OpenAiStream, ABodyEndingWithoutItsEndIsInterrupted) {
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("半句"))}));
  const StreamResult res = drain(openAi(custom())->streamChat(1000, hello(), {}, 0.5));
  EXPECT_FALSE(res.done);
  const AIException e = aiError(res.error);
  EXPECT_EQ(e.type(), AIExceptionType::networkError);
  EXPECT_TRUE(e.retryable());
  EXPECT_EQ(server.requests().size(), 1);  // no fallback request either
}

// The reset line reaches the consumer as a chunk of its own, between the two texts, so that
// whoever shows the text knows when to discard it. That makes three chunks.
TEST_F(OpenAiStream, FreeResetDropsWhatCameBefore) {
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("作废")), "data: {\"pendraleth_free_reset\":true}\n\n",
                                 contentDelta(QStringLiteral("重来")), "data: [DONE]\n\n"}));
  const StreamResult res = drain(openAi(custom())->streamChat(1000, hello(), {}, 0.5));
  ASSERT_EQ(res.chunks.size(), 3);
  EXPECT_TRUE(res.chunks[1].isFreeReset());
  // The client clears its own buffer at the reset as well; otherwise the content would read 作废重来.
  EXPECT_EQ(res.done->content, QStringLiteral("重来"));
}

// Sends three requests, to a custom endpoint, to the free relay and for a model without sampling,
// and checks what the server received each time.
TEST_F(OpenAiStream, RequestOnTheWirePerChannel) {
  // A top_p of 0.9 is set so that the key shows up in the body; with default values it is left
  // out, as request_building_test.cpp checks.
  setAiProcessValues(AiProcessValues{0.8, 0.9, 24000, QStringLiteral("max_tokens")});
  const QList<ToolDefinition> tools{{QStringLiteral("file_read"), QStringLiteral("读文件"),
                                     Json{{"type", "object"}, {"properties", Json::object()}}}};
  // Custom endpoint: no relay headers, max_tokens, sampling.
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("a")), "data: [DONE]\n\n"}));
  drain(openAi(custom())->streamChat(1000, hello(), tools, 0.5));
  FakeRequest req = server.requests().last();
  EXPECT_EQ(req.path, QByteArray("/v1/chat/completions"));
  EXPECT_EQ(req.header("Authorization"), QByteArray("Bearer sk-test-key-123"));
  EXPECT_EQ(req.header("Accept"), QByteArray("text/event-stream"));
  for (const char* h : {"x-pnd-cancel-id", "x-pnd-channel", "x-pendraleth-purpose", "x-device-id"})
    EXPECT_FALSE(req.hasHeader(h)) << h;
  // Collecting the keys in a list pins their order as well as their presence. This works because
  // Json keeps keys in the order they were inserted.
  QList<std::string> keys;
  const Json body = req.json();
  for (auto it = body.begin(); it != body.end(); ++it) keys << it.key();
  EXPECT_EQ(keys, (QList<std::string>{"model", "messages", "temperature", "top_p", "max_tokens", "tools", "tool_choice",
                                      "stream", "stream_options"}));

  // Free channel on the relay: the relay's cap field and headers.
  EndpointConfig free = channel(kFreeChannelId);
  // The path asserted below shows the last segment replaced: /api/v1/relay becomes
  // /api/v1/free/chat/completions.
  free.baseUrl = server.baseUrl() + QStringLiteral("/api/v1/relay");
  free.deviceId = QStringLiteral("dev-1");
  auto freeClient = openAi(free);
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("b")), "data: [DONE]\n\n"}));
  {
    // The purpose holds for the lifetime of this object and goes back to "chat" at the closing
    // brace, so the request has to be made inside the braces to carry tool_naming.
    PurposeScope scope(*freeClient, QStringLiteral("tool_naming"));
    drain(freeClient->streamChat(1000, hello(), {}, 0.5));
  }
  EXPECT_EQ(freeClient->purpose(), QStringLiteral("chat"));
  req = server.requests().last();
  EXPECT_EQ(req.path, QByteArray("/api/v1/free/chat/completions"));
  EXPECT_EQ(req.header("x-pnd-channel"), QByteArray("free"));
  EXPECT_EQ(req.header("x-device-id"), QByteArray("dev-1"));
  EXPECT_EQ(req.header("x-pendraleth-purpose"), QByteArray("tool_naming"));
  // The id stays readable after the stream has ended and equals the one in the header, so a later
  // cancel notice can name this very request.
  EXPECT_EQ(req.header("x-pnd-cancel-id"), freeClient->currentCancelId()->toUtf8());
  // The relay gets the cap under its own key, although the process values set above still name
  // max_tokens.
  EXPECT_TRUE(req.json().contains("pendraleth_max_output_tokens"));
  EXPECT_FALSE(req.json().contains("max_tokens"));

  // A model that takes no sampling.
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("c")), "data: [DONE]\n\n"}));
  drain(openAi(custom(Protocol::openai, QStringLiteral("claude-opus-4-7")))->streamChat(1000, hello(), {}, 0.5));
  // Both sampling keys are missing here, although a temperature was passed and top_p is still set
  // to 0.9.
  EXPECT_FALSE(server.requests().last().json().contains("temperature"));
  EXPECT_FALSE(server.requests().last().json().contains("top_p"));
}

// A long reply: 200 text deltas, then one tool call in 22 fragments, then finish reason, usage and
// [DONE]. The expected strings grow in step with the events, so a lost, doubled or reordered
// fragment shows up as a mismatch.
TEST_F(OpenAiStream, TwoHundredDeltasWithAToolCall) {
  QList<QByteArray> events;
  QString expected;
  for (int i = 0; i < 200; ++i) {
    const QString piece = QStringLiteral("第%1段，").arg(i);
    expected += piece;
    events << contentDelta(piece);
  }
  QString args = QStringLiteral("{\"path\":\"章节内容/第1章.md\",\"content\":\"");
  // The byte array made by toUtf8 lives until the end of this statement. That is long enough,
  // because toolDelta has copied the text into its JSON by then.
  events << toolDelta(0, "call_w", "file_write", args.toUtf8().constData());
  for (int i = 0; i < 20; ++i) {
    events << toolDelta(0, nullptr, nullptr, "春风十里");
    args += QStringLiteral("春风十里");
  }
  events << toolDelta(0, nullptr, nullptr, "\"}");
  args += QStringLiteral("\"}");
  events << dataLine(choiceDelta(Json::object(), "tool_calls"));
  events << dataLine(Json{{"choices", Json::array()},
                          {"usage", Json{{"prompt_tokens", 1234}, {"completion_tokens", 567}, {"total_tokens", 1801},
                                         {"prompt_tokens_details", Json{{"cached_tokens", 1000}}}}}});
  events << "data: [DONE]\n\n";
  server.enqueue(FakeReply::sse(events, 200, 0));
  const StreamResult res = drain(openAi(custom())->streamChat(1000, hello(), {}, 0.5));
  ASSERT_TRUE(res.done) << errorText(res.error).toStdString();
  EXPECT_EQ(res.answer(), expected);
  EXPECT_EQ(res.done->content, expected);
  ASSERT_EQ(res.done->toolCalls.size(), 1);
  // The arguments are compared as raw text: they must be the fragments joined unchanged, not JSON
  // that was parsed and written again.
  EXPECT_EQ(res.done->toolCalls[0], (ToolCall{QStringLiteral("call_w"), QStringLiteral("file_write"), args}));
  // The total is present this time (1234 + 567 = 1801), so it is passed on.
  EXPECT_EQ(res.done->usage, (TokenUsage{1234, 567, 1801, 1000}));
}

// streamText flattens the chunks into plain strings, with the reasoning between think tags.
TEST_F(OpenAiStream, StreamTextWrapsReasoning) {
  server.enqueue(FakeReply::sse({dataLine(choiceDelta(Json{{"reasoning", "a"}})), dataLine(choiceDelta(Json{{"reasoning_content", "b"}})),
                                 dataLine(choiceDelta(Json{{"content", "c"}}, "stop")),
                                 dataLine(Json{{"choices", Json::array()}, {"usage", Json{{"prompt_tokens", 3}, {"completion_tokens", 2}}}}),
                                 "data: [DONE]\n\n"}));
  auto client = openAi(custom());
  const TextResult res = drainText(client->streamText(100, hello()));
  ASSERT_FALSE(res.error) << errorText(res.error).toStdString();
  // Three deltas become five pieces. The tag opens once before "a", stays open for "b" although
  // that comes under another key, and closes when "c" arrives. "c" shares its chunk with the
  // finish reason and must not be lost for that.
  EXPECT_EQ(res.pieces, (QStringList{"<think>", "a", "b", "</think>", "c"}));
  EXPECT_EQ(client->lastFinishReason(), QStringLiteral("stop"));
  // A missing total stays empty, while a missing cached count is read as 0.
  EXPECT_EQ(client->lastUsage(), (TokenUsage{3, 2, std::nullopt, 0}));
  EXPECT_FALSE(server.requests().last().json().contains("tools"));
}

// Two kinds of cancelling are tested in turn: stream.cancel() ends the local reading, and
// client->cancel() then tells the relay.
TEST_F(OpenAiStream, CancelStopsAtOnceAndTheNoticeNeverFails) {
  // The relay streams a little, then goes quiet for longer than the test.
  FakeReply r;
  r.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  r.chunk(contentDelta(QStringLiteral("一")));
  r.chunk(contentDelta(QStringLiteral("二")));
  // Five seconds of silence are far longer than the 200 ms allowed below, so the stream can end in
  // time through the cancel but not through the server.
  r.pause(5000);
  server.enqueue(r);
  server.setHandler([](const FakeRequest&) { return FakeReply::silent(); });  // the cancel notice hangs

  auto client = openAi(channel(kOfficialChannelId));
  ChatStream stream = client->streamChat(1000, hello(), {}, 0.5);
  QStringList got;
  bool ended = false;
  // The captures live in the lambda object and not in the coroutine frame. The lambda is therefore
  // a named local that outlives the suspended coroutine; calling it as a temporary would leave the
  // references dangling.
  auto consumer = [&]() -> QCoro::Task<void> {
    // next() gives an empty value at the end of the stream. An exception would skip the assignment
    // below the loop, so `ended` also proves that cancelling finishes the stream normally.
    while (auto ev = co_await stream.next())
      if (auto* c = std::get_if<StreamChunk>(&*ev)) got << c->text;
    ended = true;
  };
  auto running = consumer();
  // Both texts must have arrived before the cancel, so that it strikes while the read is waiting
  // in the silent stretch.
  ASSERT_TRUE(waitUntil([&] { return got.size() == 2; }, 3000));
  stream.cancel();
  ASSERT_TRUE(waitUntil([&] { return ended; }, 200));
  EXPECT_EQ(got, (QStringList{"一", "二"}));

  // Read before the notice is sent, because client->cancel uses the id up. Cancelling the stream
  // has not cleared it.
  const QString cancelId = *client->currentCancelId();
  runTask(client->cancel(-5));  // hangs on the server; abandoned after the limit
  const auto notices = server.requestsTo("/cancel");
  ASSERT_EQ(notices.size(), 1);
  // The negative count of -5 is sent as 0. The comparison is on the dumped text, so the key order
  // counts too.
  EXPECT_EQ(dumpJson(notices[0].json()), QByteArray("{\"cancelId\":\"") + cancelId.toUtf8() + "\",\"outputChars\":0}");
  EXPECT_EQ(notices[0].header("Authorization"), QByteArray("Bearer old-token"));
  EXPECT_EQ(notices[0].header("Content-Type"), QByteArray("application/json"));
  // In the notice the cancel id travels in the body, so none of the relay's own headers are
  // repeated.
  for (const char* h : {"x-pnd-cancel-id", "x-pnd-channel", "x-pendraleth-purpose", "accept"})
    EXPECT_FALSE(notices[0].hasHeader(h)) << h;
  runTask(client->cancel(10));  // consumed: nothing more is sent
  EXPECT_EQ(server.requestsTo("/cancel").size(), 1);
}

// The output cap each wire format receives. The writer's cap (the AI
// parameters, 128K by default) is bounded by the model's known limit and
// left out for a model nobody knows, where the OpenAI-compatible field is
// optional and services refuse more than their model writes; the Anthropic
// format requires max_tokens, so it always carries the cap. A feature's own
// smaller cap is sent as asked.
TEST_F(OpenAiStream, TheOutputCapFollowsTheSettingsAndTheModelsKnownLimit) {
  const int64_t writers = aiProcessValues().outputCapTokens;
  // The gpt-4o rows show the rule: asking for the full writer's cap gives the model's limit of
  // 16384, while asking for 5 sends 5. The last row shows that the configured field name does not
  // rename the key in the Anthropic format.
  const struct {
    Protocol protocol;
    const char* model;
    int64_t asked;
    const char* field;
    const char* key;     // the cap's key, or "" for none
    int64_t expected;
  } cases[] = {
      {Protocol::openai, "my-own-model", writers, "max_tokens", "", 0},
      {Protocol::openai, "my-own-model", writers, "max_completion_tokens", "", 0},
      {Protocol::openai, "gpt-4o", writers, "max_tokens", "max_tokens", 16384},
      {Protocol::openai, "deepseek-chat", writers, "max_completion_tokens", "max_completion_tokens", 8192},
      {Protocol::openai, "my-own-model", 4096, "max_tokens", "max_tokens", 4096},
      {Protocol::openai, "gpt-4o", 5, "max_tokens", "max_tokens", 5},
      {Protocol::anthropic, "claude-sonnet-4-20250514", writers, "max_tokens", "max_tokens", 8192},
      {Protocol::anthropic, "my-own-claude", writers, "max_tokens", "max_tokens", writers},
      {Protocol::anthropic, "my-own-claude", 4096, "max_completion_tokens", "max_tokens", 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.asked) + " " + c.field);
    // Fresh values in each pass, with just the field name changed, keep one case's settings from
    // leaking into the next.
    AiProcessValues values;
    values.outputTokensFieldName = QString::fromUtf8(c.field);
    setAiProcessValues(values);
    const EndpointConfig config = custom(c.protocol, QString::fromUtf8(c.model));
    // Each protocol needs a reply in its own shape so that the call can finish. The result of
    // attempt is dropped because the request alone is checked.
    if (c.protocol == Protocol::anthropic) {
      server.enqueue(FakeReply::json(200, R"({"id":"m","type":"message","role":"assistant","content":[{"type":"text","text":"好"}],"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})"));
      attempt(anthropic(config)->chat(c.asked, hello(), {}, 0.5));
    } else {
      server.enqueue(FakeReply::json(200, R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"好"},"finish_reason":"stop"}]})"));
      attempt(openAi(config)->chat(c.asked, hello(), {}, 0.5));
    }
    // Stops the test before last() is called on an empty list.
    ASSERT_FALSE(server.requests().isEmpty());
    const Json body = server.requests().last().json();
    // Both names are checked in each case, so the cap may not appear under the wrong one or under
    // both. An empty key matches neither and so demands that both are absent.
    for (const char* k : {"max_tokens", "max_completion_tokens"}) {
      if (std::string(k) == c.key) {
        // The null default turns a missing key into a plain mismatch that names the key.
        EXPECT_EQ(body.value(k, Json()), Json(c.expected)) << k;
      } else {
        EXPECT_FALSE(body.contains(k)) << k;
      }
    }
  }
}
