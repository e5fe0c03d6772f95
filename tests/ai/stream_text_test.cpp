// The texts of a streamed OpenAI-compatible reply: what each line adds to
// the answer and the reasoning, and what a line that turns out unusable
// leaves behind (nothing), whether it comes alone or among others.
#include "ai/stream_parsing.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

QByteArray deltaLine(const QByteArray& deltaMembers, const QByteArray& tail = {}) {
  return "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{" + deltaMembers + "},\"finish_reason\":null}]" + tail +
         "}\n";
}

struct StreamedText {
  QStringList chunks;  // "A:" answer, "R:" reasoning
  QString content;
  QString reasoning;
  QList<ToolCall> toolCalls;
};

// Feeds the body cut in two at `cut` (the whole body at once when -1).
StreamedText streamTextOf(const QByteArray& body, qsizetype cut = -1) {
  StreamedText got;
  OpenAiStreamAssembler a([&](const StreamChunk& c) { got.chunks << (c.isReasoning ? QStringLiteral("R:") : QStringLiteral("A:")) + c.text; });
  SseLineFramer f;
  const auto on = [&](QByteArrayView line) { a.handleLine(line); };
  if (cut < 0) {
    f.feed(body, on);
  } else {
    f.feed(QByteArrayView(body).first(cut), on);
    f.feed(QByteArrayView(body).sliced(cut), on);
  }
  f.finish();
  const ChatCompletion c = a.completion();
  got.content = c.content;
  got.reasoning = c.reasoning;
  got.toolCalls = c.toolCalls;
  return got;
}

}  // namespace

TEST(StreamText, WhatEachLineAddsAndWhatABadLineLeaves) {
  struct Case {
    const char* what;
    QByteArray body;
    QStringList chunks;
    QString content;
    QString reasoning;
  };
  const QByteArray good = deltaLine(R"("content":"前")");
  const QList<Case> cases = {
      {"escapes", deltaLine(R"("content":"a\"b\\c\/d\b\f\n\r\te\u4f60")"), {QStringLiteral("A:a\"b\\c/d\b\f\n\r\te你")},
       QStringLiteral("a\"b\\c/d\b\f\n\r\te你"), {}},
      {"a surrogate pair, escaped and raw", deltaLine(R"("content":"\ud83d\ude00 😀")"), {QStringLiteral("A:😀 😀")}, QStringLiteral("😀 😀"), {}},
      {"one answer over many lines",
       deltaLine(R"("content":"他")") + deltaLine(R"("content":"抬起头，")") + deltaLine(R"("content":"")") +
           deltaLine(R"("content":null)") + deltaLine(R"("content":"望向远处")"),
       {QStringLiteral("A:他"), QStringLiteral("A:抬起头，"), QStringLiteral("A:望向远处")}, QStringLiteral("他抬起头，望向远处"), {}},
      {"a tool call line among text lines",
       deltaLine(R"("content":"读")") +
           deltaLine(R"("tool_calls":[{"index":0,"id":"call_a","function":{"name":"file_read","arguments":"{\"p\":"}}])") +
           deltaLine(R"("content":"章节")") + deltaLine(R"("tool_calls":[{"index":0,"function":{"arguments":"1}"}}])"),
       {QStringLiteral("A:读"), QStringLiteral("A:章节")}, QStringLiteral("读章节"), {}},
      {"reasoning before the answer", deltaLine(R"("content":"答","reasoning_content":"想")"), {QStringLiteral("R:想"), QStringLiteral("A:答")},
       QStringLiteral("答"), QStringLiteral("想")},
      {"reasoning wins over reasoning_content, after it", deltaLine(R"("reasoning_content":"x","reasoning":"y")"),
       {QStringLiteral("R:y")}, {}, QStringLiteral("y")},
      {"reasoning wins over reasoning_content, before it", deltaLine(R"("reasoning":"y","reasoning_content":"x")"),
       {QStringLiteral("R:y")}, {}, QStringLiteral("y")},
      {"a null reasoning gives way", deltaLine(R"("reasoning":null,"reasoning_content":"x")"), {QStringLiteral("R:x")}, {}, QStringLiteral("x")},
      {"keys with escapes, one inside another's value",
       "data: {\"ch\\u006fices\":[{\"d\\u0065lta\":{\"c\\u006fntent\":\"深\",\"\\u0078\":1}}]}\n",
       {QStringLiteral("A:深")}, QStringLiteral("深"), {}},
      {"a later duplicate wins", deltaLine(R"("content":"旧","content":"新")"), {QStringLiteral("A:新")}, QStringLiteral("新"), {}},
      {"a later null leaves the text", deltaLine(R"("content":"留","content":null)"), {QStringLiteral("A:留")}, QStringLiteral("留"), {}},
      {"a later delta object gives the reasoning afresh",
       "data: {\"choices\":[{\"delta\":{\"reasoning\":\"a\",\"content\":\"b\"},\"delta\":{\"content\":\"c\"}}]}\n",
       {QStringLiteral("A:c")}, QStringLiteral("c"), {}},
      // Lines that prove unusable after their text was read: the text before
      // them stays, theirs is gone.
      {"trailing bytes", good + deltaLine(R"("content":"坏","reasoning":"坏")").replace("}\n", "} x\n"),
       {QStringLiteral("A:前")}, QStringLiteral("前"), {}},
      {"a wrong kind after the text", good + deltaLine(R"("content":"坏","reasoning_content":"坏","tool_calls":5)"),
       {QStringLiteral("A:前")}, QStringLiteral("前"), {}},
      {"a wrong kind of reasoning", good + deltaLine(R"("reasoning":"坏","content":"坏","reasoning":5)"),
       {QStringLiteral("A:前")}, QStringLiteral("前"), {}},
      {"a bad number after the text", good + deltaLine(R"("content":"坏")", R"(,"n":01)"), {QStringLiteral("A:前")}, QStringLiteral("前"), {}},
      {"a lone surrogate after the text", good + deltaLine(R"("content":"坏","reasoning":"\ud83d")"),
       {QStringLiteral("A:前")}, QStringLiteral("前"), {}},
      {"an unfinished object", good + "data: {\"choices\":[{\"delta\":{\"content\":\"坏\"}}]\n" + good,
       {QStringLiteral("A:前"), QStringLiteral("A:前")}, QStringLiteral("前前"), {}},
      {"choices of the wrong kind", good + "data: {\"choices\":{\"delta\":{\"content\":\"坏\"}}}\n", {QStringLiteral("A:前")},
       QStringLiteral("前"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamedText whole = streamTextOf(c.body);
    EXPECT_EQ(whole.chunks, c.chunks);
    EXPECT_EQ(whole.content, c.content);
    EXPECT_EQ(whole.reasoning, c.reasoning);
    // The same, however the body is cut into pieces.
    for (qsizetype cut = 0; cut <= c.body.size(); ++cut) {
      const StreamedText split = streamTextOf(c.body, cut);
      ASSERT_EQ(split.chunks, whole.chunks) << cut;
      ASSERT_EQ(split.content, whole.content) << cut;
    }
  }
  const StreamedText calls = streamTextOf(cases[3].body);
  ASSERT_EQ(calls.toolCalls.size(), 1);
  EXPECT_EQ(calls.toolCalls[0], (ToolCall{QStringLiteral("call_a"), QStringLiteral("file_read"), QStringLiteral("{\"p\":1}")}));
}

// A line read alone (no framer checked its bytes first): text that is not
// UTF-8 comes out as Qt decodes it, the rest as written.
TEST(StreamText, BytesOfEveryKindDecodeAsQtDecodesThem) {
  for (const QByteArray& text : QList<QByteArray>{
           "plain", "\xe4\xbd\xa0\xe5\xa5\xbd", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80", "\xef\xbb\xbf" "mark first", "a\xef\xbb\xbf",
           "\xe4\xbd", "\xe4\xbd" "x", "\x80", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
           "\xf0\x9f\x98", "a\xffz", "\xe0\x80\xaf", "\xc3\xa9\xe4"}) {
    const DataLine d = parseDataLine(QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}"));
    ASSERT_EQ(d.kind, DataLine::Kind::delta) << text.toHex().toStdString();
    EXPECT_EQ(d.delta.content, QString::fromUtf8(text)) << text.toHex().toStdString();
  }
}

TEST(StreamText, AnthropicDeltasKeepOnlyWhatTheirTypeSays) {
  struct Case {
    const char* what;
    QList<QByteArray> lines;
    QStringList chunks;
    QString text;
    QString thinking;
  };
  const QByteArray before = R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"前"}})";
  const QList<Case> cases = {
      {"text and thinking",
       {R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"想\ud83d\ude00"}})",
        R"(data: {"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"答\n"}})"},
       {QStringLiteral("R:想😀"), QStringLiteral("A:答\n")}, QStringLiteral("答\n"), QStringLiteral("想😀")},
      {"the type after the text", {R"(data: {"delta":{"text":"后","type":"text_delta"},"type":"content_block_delta"})"},
       {QStringLiteral("A:后")}, QStringLiteral("后"), {}},
      {"a later duplicate wins, another kind is absent",
       {R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"旧","text":"新","text":5}})"},
       {QStringLiteral("A:新")}, QStringLiteral("新"), {}},
      {"a text member of a thinking delta",
       {before, R"(data: {"type":"content_block_delta","delta":{"type":"thinking_delta","text":"不","thinking":"想"}})"},
       {QStringLiteral("A:前"), QStringLiteral("R:想")}, QStringLiteral("前"), QStringLiteral("想")},
      {"texts of events that are not deltas",
       {before, R"(data: {"type":"message_delta","delta":{"type":"text_delta","text":"不","thinking":"不"}})",
        R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","text":"不","partial_json":"{}"}})",
        R"(data: {"delta":{"type":"text_delta","text":"不"}})"},
       {QStringLiteral("A:前")}, QStringLiteral("前"), {}},
      {"lines that prove unusable",
       {before, R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"不","thinking":"不"}} x)",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"不","thinking":"\ud83d"}})",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"不"})"},
       {QStringLiteral("A:前")}, QStringLiteral("前"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnthropicStreamState s;
    QStringList chunks;
    for (const QByteArray& line : c.lines)
      if (const auto chunk = s.parseEvent(line))
        chunks << (chunk->isReasoning ? QStringLiteral("R:") : QStringLiteral("A:")) + chunk->text;
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.thinking, c.thinking);
  }
}

// Lines of every length up to a few blocks of sixteen bytes, one after
// another in one piece: each comes out whole, the rest waits.
TEST(StreamText, LinesOfEveryLengthComeOutWhole) {
  QByteArray body;
  QList<QByteArray> expected;
  for (int length = 0; length <= 50; ++length) {
    expected << QByteArray(length, char('a' + length % 26));
    body += expected.last() + '\n';
  }
  body += "rest";
  SseLineFramer f;
  QList<QByteArray> lines;
  f.feed(body, [&](QByteArrayView l) { lines << l.toByteArray(); });
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(f.pendingBytes(), 4);
}
