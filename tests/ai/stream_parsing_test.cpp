// Line framing and the two event formats, below the network.
#include "ai/ai_exception.h"
#include "ai/stream_parsing.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Checks how streamed model replies are parsed. Raw bytes go through SseLineFramer, which hands
// out complete lines; those go to parseDataLine, which keeps nothing between calls here, or to an
// assembler or AnthropicStreamState, which gather text, tool calls and usage from line to line.
// Order therefore matters within a test: completion() and toCompletion() are read after the lines
// they sum up. Bad framing is expected to throw and malformed JSON to count as nothing, while an
// error sent by the provider reaches the caller of the stateful parsers as an AIException.
struct Collected {
  QList<StreamChunk> chunks;
  QStringList texts() const {
    QStringList out;
    for (const auto& c : chunks) out << (c.isReasoning ? QStringLiteral("R:") : QStringLiteral("A:")) + c.text;
    return out;
  }
};

// Bodies must end in "\n": finish() takes no callback, so an unterminated last line would never
// reach handleLine.
void feedLines(OpenAiStreamAssembler& a, const QByteArray& body) {
  SseLineFramer f;
  f.feed(body, [&](QByteArrayView line) { a.handleLine(line); });
  f.finish();
}

}  // namespace

TEST(SseLineFramer, SplitsAnywhereAndChecksUtf8) {
  // The body is 29 bytes of mostly three-byte characters, so the 30 cuts include places inside a
  // character: cut 7 leaves one byte of 第 in the first piece. Such a piece must wait for the rest
  // instead of being refused.
  const QByteArray body = QStringLiteral("data: 第一\ndata: 二\n尾巴").toUtf8();
  for (qsizetype cut = 0; cut <= body.size(); ++cut) {
    SseLineFramer f;
    QList<QByteArray> lines;
    auto on = [&](QByteArrayView l) { lines << l.toByteArray(); };
    f.feed(QByteArrayView(body).first(cut), on);
    f.feed(QByteArrayView(body).sliced(cut), on);
    // The tail has no "\n", so it is not handed out, yet finish() accepts it because its
    // characters are complete.
    EXPECT_EQ(lines, (QList<QByteArray>{QStringLiteral("data: 第一").toUtf8(), QStringLiteral("data: 二").toUtf8()})) << cut;
    EXPECT_NO_THROW(f.finish());
  }
  SseLineFramer bad;
  EXPECT_THROW(bad.feed(QByteArray("data: \xff\n"), [](QByteArrayView) {}), std::runtime_error);
  SseLineFramer truncated;
  // These are the first two bytes of a three-byte character. feed() cannot refuse them, as the
  // third may still come; only finish() knows that it will not.
  truncated.feed(QByteArray("data: \xe4\xb8"), [](QByteArrayView) {});
  EXPECT_THROW(truncated.finish(), std::runtime_error);
}

TEST(SseLineFramer, LinesAreCappedFinishedOrNot) {
  // A line of exactly the cap passes, one byte more fails: whether it comes
  // in one piece with its "\n", split anywhere, or never ends.
  const QByteArray atCap(8, 'a'), overCap(9, 'a');
  // Returns only the lines completed by a "\n". When feed() throws, the lines gathered so far are
  // lost with it, so the failing cases below check the error alone.
  auto lines = [](const QList<QByteArray>& pieces) {
    SseLineFramer f(8);
    QList<QByteArray> out;
    for (const QByteArray& p : pieces) f.feed(p, [&](QByteArrayView l) { out << l.toByteArray(); });
    return out;
  };
  // The "\n" does not count towards the cap, and the count starts again after it: two lines of 8
  // bytes both pass.
  EXPECT_EQ(lines({atCap + "\n" + atCap + "\n"}), (QList<QByteArray>{atCap, atCap}));
  // 3 bytes held over plus 5 new ones make exactly 8; the "b" after the line end stays pending.
  EXPECT_EQ(lines({atCap.left(3), atCap.mid(3) + "\nb"}), (QList<QByteArray>{atCap}));
  EXPECT_EQ(lines({atCap}), QList<QByteArray>{});
  // Two of these cases never send a "\n" after 9 bytes and one has a good line first. The cap must
  // act on pending bytes as well, or an endless line would grow without limit.
  for (const QList<QByteArray>& pieces : {QList<QByteArray>{overCap + "\n"}, QList<QByteArray>{overCap.left(4), overCap.mid(4)},
                                          QList<QByteArray>{overCap}, QList<QByteArray>{"ok\n" + overCap}}) {
    try {
      lines(pieces);
      // ADD_FAILURE lets the loop go on to the remaining pieces, where FAIL would leave the test.
      ADD_FAILURE() << pieces.join('|').toStdString();
    } catch (const AIException& e) {
      EXPECT_EQ(e.message(), overlongLineError(8).message());
    }
  }
  EXPECT_TRUE(overlongLineError(8).message().startsWith(QStringLiteral("模型的回复里有一行超过 8 字节 还没有结束")));
}

TEST(ParseDataLine, TheLinesProvidersSend) {
  // The missing space after "data:" makes this line nothing, not the empty array: the line with
  // "created":-1.5e+3 further down also has empty choices and is a delta.
  EXPECT_EQ(parseDataLine("data:{\"choices\":[]}").kind, DataLine::Kind::nothing);
  EXPECT_EQ(parseDataLine("data: [DONE]").kind, DataLine::Kind::done);
  EXPECT_EQ(parseDataLine("data: [DONE]\r").kind, DataLine::Kind::done);
  EXPECT_EQ(parseDataLine(": keep-alive").kind, DataLine::Kind::nothing);
  EXPECT_EQ(parseDataLine("data: {\"choices\":{}}").kind, DataLine::Kind::nothing);
  // Content of the wrong kind discards the whole line, not just that member.
  EXPECT_EQ(parseDataLine("data: {\"choices\":[{\"delta\":{\"content\":5}}]}").kind, DataLine::Kind::nothing);
  EXPECT_EQ(parseDataLine("data: {\"error\":{\"message\":\"boom\"}}").kind, DataLine::Kind::error);

  DataLine d = parseDataLine(R"(data: {"choices":[{"delta":{"reasoning":null,"reasoning_content":"abc","content":null},"finish_reason":null}],"usage":null})");
  ASSERT_EQ(d.kind, DataLine::Kind::delta);
  EXPECT_EQ(d.delta.reasoning, QStringLiteral("abc"));
  EXPECT_FALSE(d.delta.finishReason);
  // The stray "x" in tool_calls is skipped without spoiling its neighbour. The arguments are a
  // fragment, {"a", and need not be valid JSON until later lines complete them.
  d = parseDataLine(R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"n","arguments":"{\"a\""}},"x"]}}]})");
  ASSERT_EQ(d.delta.toolCalls.size(), 1);
  EXPECT_EQ(d.delta.toolCalls[0].index, 1);
  EXPECT_EQ(d.delta.toolCalls[0].argumentsFragment, QStringLiteral("{\"a\""));
  EXPECT_TRUE(isFreeResetLine(R"(data: {"pendraleth_free_reset":true})"));
  EXPECT_FALSE(isFreeResetLine(R"(data: {"content":"pendraleth_free_reset"})"));
}

TEST(OpenAiAssembler, ToolCallsByIndexUsageAndFinish) {
  Collected got;
  OpenAiStreamAssembler a([&](const StreamChunk& c) { got.chunks << c; });
  // Index 1 arrives before index 0, and its arguments come in two parts, the second without id or
  // name, so the index alone ties them together. Usage follows the finish reason on a line with
  // empty choices.
  feedLines(a, R"(data: {"choices":[{"delta":{"content":"你好"}}]}
data: {"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_b","function":{"name":"file_list","arguments":"{\"dir\":"}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"file_read","arguments":""}}]}}]}
data: {"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"\"章节\"}"}}]}}]}
data: {"choices":[{"delta":{},"finish_reason":"stop"}]}
data: {"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":3,"prompt_tokens_details":{"cached_tokens":2}}}
data: [DONE]
)");
  EXPECT_TRUE(a.sawEnd());
  const ChatCompletion c = a.completion();
  EXPECT_EQ(c.content, QStringLiteral("你好"));
  ASSERT_EQ(c.toolCalls.size(), 2);
  // Calls are ordered by index, not arrival, and empty arguments become "{}", which still parses
  // as a JSON object.
  EXPECT_EQ(c.toolCalls[0], (ToolCall{QStringLiteral("call_a"), QStringLiteral("file_read"), QStringLiteral("{}")}));
  EXPECT_EQ(c.toolCalls[1], (ToolCall{QStringLiteral("call_b"), QStringLiteral("file_list"), QStringLiteral("{\"dir\":\"章节\"}")}));
  // The stream said "stop", but the presence of tool calls overrides it.
  EXPECT_EQ(c.finishReason, QStringLiteral("tool_calls"));
  EXPECT_EQ(c.usage, (TokenUsage{9, 3, std::nullopt, 2}));
}

TEST(OpenAiAssembler, ResetMarkerAndErrorLine) {
  Collected got;
  OpenAiStreamAssembler a([&](const StreamChunk& c) { got.chunks << c; });
  feedLines(a, "data: {\"choices\":[{\"delta\":{\"content\":\"旧\"}}]}\n"
               "data: {\"pendraleth_free_reset\":1}\n"
               "data: {\"choices\":[{\"delta\":{\"content\":\"新\"}}]}\n");
  // The old text has already reached the handler and cannot be recalled, so the marker is passed
  // on as a chunk of its own. The completion, in contrast, drops what came before it.
  EXPECT_EQ(got.texts(), (QStringList{QStringLiteral("A:旧"), u"A:" + freeResetMarker(), QStringLiteral("A:新")}));
  EXPECT_TRUE(got.chunks[1].isFreeReset());
  EXPECT_EQ(a.completion().content, QStringLiteral("新"));
  EXPECT_FALSE(a.sawEnd());
  try {
    a.handleLine(R"(data: {"error":{"message":"Overloaded","type":"server_error"}})");
    FAIL();
  } catch (const AIException& e) {
    EXPECT_EQ(e.type(), AIExceptionType::serverError);
    EXPECT_TRUE(e.retryable());
  }
}

TEST(OpenAiTextAssembler, ThinkTags) {
  QStringList pieces;
  QString finish;
  OpenAiTextStreamAssembler a([&](const QString& p) { pieces << p; }, {}, [&](const QString& f) { finish = f; });
  // The second line carries both reasoning "b" and content "x", and the expected pieces have no
  // "x": on such a line this assembler passes on only the reasoning. The closing tag waits for the
  // first line with content alone.
  for (const char* line : {R"(data: {"choices":[{"delta":{"reasoning_content":"a"}}]})",
                           R"(data: {"choices":[{"delta":{"reasoning":"b","content":"x"}}]})",
                           R"(data: {"choices":[{"delta":{"content":"c"},"finish_reason":"length"}]})"})
    a.handleLine(line);
  a.end();
  EXPECT_EQ(pieces, (QStringList{"<think>", "a", "b", "</think>", "c"}));
  EXPECT_EQ(finish, QStringLiteral("length"));
  EXPECT_TRUE(a.sawEnd());
}

TEST(AnthropicState, EventsBlocksUsageAndStop) {
  AnthropicStreamState s;
  QList<StreamChunk> chunks;
  // The lines vary on purpose: one is not data, one lacks the space after "data:", one has spaces
  // around it, and the text delta for index 1 comes without a block start.
  for (const char* line : {
           "event: message_start",
           R"(data:{"type":"message_start","message":{"usage":{"input_tokens":120,"output_tokens":1}}})",
           R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"thinking"}})",
           R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"想"}})",
           R"(  data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"答"}}  )",
           R"(data: {"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"","name":"file_read"}})",
           R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"path\":"}})",
           R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"\"a\"}"}})",
           R"(data: {"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"x","name":""}})",
           R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":4096}})",
           R"(data: {"type":"message_stop"})"}) {
    if (auto c = s.parseEvent(line)) chunks << *c;
  }
  ASSERT_EQ(chunks.size(), 2);
  EXPECT_TRUE(chunks[0].isReasoning);
  EXPECT_TRUE(s.sawStop());
  const ChatCompletion c = s.toCompletion();
  EXPECT_EQ(c.content, QStringLiteral("答"));
  EXPECT_EQ(c.reasoning, QStringLiteral("想"));
  ASSERT_EQ(c.toolCalls.size(), 1);
  // The empty id is replaced by one built from the block index, 2, so the call can still be
  // referred to. Block 3 has an empty name and is left out, hence one call.
  EXPECT_EQ(c.toolCalls[0], (ToolCall{QStringLiteral("tool_2"), QStringLiteral("file_read"), QStringLiteral("{\"path\":\"a\"}")}));
  EXPECT_EQ(c.finishReason, QStringLiteral("tool_calls"));
  // The later output count replaces the first instead of adding to it: 4096, not 4097. The input
  // count of 120 from message_start survives, as message_delta does not send one.
  EXPECT_EQ(c.usage, (TokenUsage{120, 4096, std::nullopt, 0}));

  // Without tool calls the provider's own stop reason is kept; turning "max_tokens" into "length"
  // is left to normalizeStopReason.
  AnthropicStreamState plain;
  plain.parseEvent(R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})");
  EXPECT_EQ(plain.toCompletion().finishReason, QStringLiteral("max_tokens"));
  EXPECT_EQ(normalizeStopReason(plain.toCompletion().finishReason), QStringLiteral("length"));

  try {
    plain.parseEvent(R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
    FAIL();
  } catch (const AIException& e) {
    EXPECT_EQ(e.type(), AIExceptionType::serverError);
    EXPECT_TRUE(e.retryable());
  }
}

TEST(ParseDataLine, StrictJsonWithoutATree) {
  // Escapes, surrogate pairs and numbers come out as a JSON parser gives them.
  DataLine d = parseDataLine(R"(data: {"choices":[{"index":0.0,"delta":{"content":"\u4f60\"\\\/\n\ud83d\ude00"}}],"x":[1,-2.5e3,true,false,null,{}]})");
  ASSERT_EQ(d.kind, DataLine::Kind::delta);
  EXPECT_EQ(d.delta.content, QStringLiteral("你\"\\/\n😀"));
  // Each line holds a delta that looks usable, but a fault in it or after it makes the whole line
  // nothing. Text already read must not slip out before the syntax is checked to the end.
  for (const char* bad : {R"(data: {"choices":[{"delta":{"content":"a"}}]} trailing)",
                          R"(data: {"choices":[{"delta":{"content":"a"}},]})",
                          R"(data: {"choices":[{"delta":{"content":"\ud83d"}}]})",
                          R"(data: {"choices":[{"delta":{"content":"a	b"}}]})",  // a raw tab inside a string
                          R"(data: {"choices":[{"delta":{"content":"a"}}], "n": 01})",
                          R"(data: {"choices":[{"delta":{"content":"a"}}], "n": tru})",
                          "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]"})
    EXPECT_EQ(parseDataLine(QByteArrayView(bad, qstrlen(bad))).kind, DataLine::Kind::nothing) << bad;
  // The brackets balance, so only the depth of 5000 can be the reason for refusal. Without a
  // limit, a reader that recurses could exhaust the stack.
  const QByteArray deep = "data: {\"x\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}";
  EXPECT_EQ(parseDataLine(deep).kind, DataLine::Kind::nothing);
  // A later duplicate wins, as in a tree.
  d = parseDataLine(R"(data: {"choices":[{"delta":{"content":"a"},"finish_reason":"stop","finish_reason":"length"}]})");
  EXPECT_EQ(d.delta.finishReason, QStringLiteral("length"));
}

// Strings are scanned eight bytes at a time: a quote, an escape or a raw
// control character is found wherever it falls in such a stretch, and a
// skipped member's number keeps the whole line's syntax checked.
TEST(ParseDataLine, EveryPlaceOfAnEscapeOrAControl) {
  // Twenty places cover each offset within an eight-byte stretch at least twice, wherever the
  // string starts.
  for (int at = 0; at < 20; ++at) {
    const QByteArray before(at, 'a');
    const QByteArray after(19 - at, 'b');
    const DataLine escaped = parseDataLine(QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"" + before + "\\\"" + after + "\"}}]}"));
    ASSERT_EQ(escaped.kind, DataLine::Kind::delta) << at;
    EXPECT_EQ(escaped.delta.content, QString::fromLatin1(before + '"' + after)) << at;
    // Here the closing quote of a skipped string moves instead. The added "x" keeps the content
    // from being empty when at is 19.
    const DataLine plain = parseDataLine(QByteArray("data: {\"id\":\"" + before + "\",\"choices\":[{\"delta\":{\"content\":\"" + after + "x\"}}]}"));
    EXPECT_EQ(plain.delta.content, QString::fromLatin1(after + 'x')) << at;
    // The control character sits in a member that is thrown away, yet must still spoil the line.
    const DataLine control = parseDataLine(QByteArray("data: {\"id\":\"" + before + '\x01' + after + "\",\"choices\":[]}"));
    EXPECT_EQ(control.kind, DataLine::Kind::nothing) << at;
  }
  for (const char* number : {"-", "1.", "1e", "1e+", "-x"})
    EXPECT_EQ(parseDataLine(QByteArray(QByteArray("data: {\"created\":") + number + ",\"choices\":[]}")).kind, DataLine::Kind::nothing) << number;
  // The same line with a complete number is a delta, so the refusals above come from the number
  // alone.
  EXPECT_EQ(parseDataLine("data: {\"created\":-1.5e+3,\"choices\":[]}").kind, DataLine::Kind::delta);
  // The reset mark is a member of the line's object, not a text inside it.
  EXPECT_TRUE(parseDataLine(R"(data: {"pendraleth_free_reset":true,"choices":{}})").freeReset);
  EXPECT_FALSE(parseDataLine(R"(data: {"choices":[{"delta":{"content":"pendraleth_free_reset"}}]})").freeReset);
  // The closing brace is missing, so the mark does not count even though it was read in full.
  EXPECT_FALSE(parseDataLine(R"(data: {"pendraleth_free_reset":true)").freeReset);
}
