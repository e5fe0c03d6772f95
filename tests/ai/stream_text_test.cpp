// The texts of a streamed OpenAI-compatible reply: what each line adds to
// the answer and the reasoning, and what a line that turns out unusable
// leaves behind (nothing), whether it comes alone or among others.
#include "ai/stream_parsing.h"

#include <QUtf8StringView>
#include <gtest/gtest.h>
#include <stdexcept>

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

// What the lines of a body give read one by one, with nothing kept from
// one line to the next.
QStringList chunksOfLinesAlone(const QByteArray& body) {
  QStringList out;
  for (const QByteArray& l : body.split('\n')) {
    const DataLine d = parseDataLine(l);
    if (d.freeReset) {
      out << QStringLiteral("A:") + freeResetMarker();
      continue;
    }
    if (d.kind != DataLine::Kind::delta) continue;
    if (!d.delta.reasoning.isEmpty()) out << QStringLiteral("R:") + d.delta.reasoning;
    if (!d.delta.content.isEmpty()) out << QStringLiteral("A:") + d.delta.content;
  }
  return out;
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

// The check of a line's bytes happens in the pass that finds its end: a
// line is refused exactly when its whole bytes are not UTF-8, wherever the
// bad byte lies (in a member the reading throws away too), whether the line
// comes whole or cut anywhere, and whether the bytes above 0x7f lie in the
// part carried over, in the part that ends it, or in both.
TEST(StreamText, EveryLineIsCheckedAsAWholeWhereverItIsCut) {
  const QByteArray good = QStringLiteral("data: {\"id\":\"甲\",\"model\":\"x\",\"choices\":[{\"delta\":{\"content\":\"乙丙丁\"}}]}").toUtf8();
  QList<QByteArray> lines;
  // Every lead byte with continuations at and around its limits, as the
  // toolkit's check decides them.
  QList<QByteArray> forms = {"\xff", "\x80", "\xe4\xb8", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4"};
  for (int lead = 0xC0; lead <= 0xFF; ++lead)
    for (int second : {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0})
      forms << QByteArray(1, char(lead)) + char(second) + QByteArray(lead >= 0xF0 ? 2 : lead >= 0xE0 ? 1 : 0, char(0x80));
  int checked = 0;
  for (const QByteArray& form : forms) {
    const QByteArray line = "data: {\"model\":\"" + form + "\"}";
    SseLineFramer f;
    bool threw = false;
    try {
      f.feed(QByteArray(line + '\n'), [](QByteArrayView) {});
    } catch (const std::runtime_error&) {
      threw = true;
    }
    ASSERT_EQ(threw, !QUtf8StringView(line).isValidUtf8()) << form.toHex().toStdString();
    ++checked;
  }
  EXPECT_GT(checked, 500);
  for (const QByteArray& bad : QList<QByteArray>{"\xff", "\x80", "\xe4\xb8", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4"})
    for (qsizetype at = 0; at <= good.size(); at += 7) lines << good.first(at) + bad + good.sliced(at);
  lines << good << "data: " + QByteArray(40, 'a') + "\xe4\xb8\xad" << QByteArray(33, 'b') + "\xe4\xb8\xad" + QByteArray(17, 'c');
  for (const QByteArray& line : lines) {
    const bool valid = QUtf8StringView(line).isValidUtf8();
    const QByteArray body = "data: [DONE]\n" + line + "\nrest";
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
      SseLineFramer f;
      QList<QByteArray> got;
      const auto on = [&](QByteArrayView l) { got << l.toByteArray(); };
      bool threw = false;
      try {
        f.feed(QByteArrayView(body).first(cut), on);
        f.feed(QByteArrayView(body).sliced(cut), on);
      } catch (const std::runtime_error&) {
        threw = true;
      }
      ASSERT_EQ(threw, !valid) << line.toHex().toStdString() << " cut " << cut;
      if (valid) {
        ASSERT_EQ(got, (QList<QByteArray>{"data: [DONE]", line})) << cut;
      }
    }
  }
}

// A provider repeats the same opening members (id, object, created, model,
// and whatever else it adds) on every line; the assembler reads a repeated
// opening once. What each line gives is what it gives read alone, however
// the opening's skipped members nest, escape or differ by a byte.
TEST(StreamText, RepeatedOpeningsGiveWhatEachLineGivesAlone) {
  const QByteArray opening =
      R"(data: {"id":"chatcmpl-\"q\"","object":"chat.completion.chunk","logprobs":{"a":[1,{"b":"}\"]"}],"c":null},"created":1767225600,)";
  const auto line = [&](const QByteArray& rest, const QByteArray& open = {}) -> QByteArray {
    return (open.isEmpty() ? opening : open) + rest + "\n";
  };
  const auto content = [](const char* text) -> QByteArray { return QByteArray(R"("choices":[{"delta":{"content":")") + text + "\"}}]}"; };
  QByteArray changed = opening;
  changed.replace("1767225600", "0767225600");  // as long as the opening, and read alone it fails
  QByteArray control = opening;
  control.replace("chunk", "chu\x01k");
  QByteArray otherId = opening;
  otherId.replace("\\\"q\\\"", "\\\"r\\\"");
  struct Case {
    const char* what;
    QByteArray body;
    QStringList chunks;
  };
  const QList<Case> cases = {
      {"the same opening twice", line(content("一")) + line(content("二")), {"A:一", "A:二"}},
      {"a bad number inside a repeated opening",
       line(content("一")) + line(content("坏"), changed) + line(content("二")), {"A:一", "A:二"}},
      {"a control character inside a repeated opening",
       line(content("一")) + line(content("坏"), control) + line(content("二")), {"A:一", "A:二"}},
      {"another id, then the first again", line(content("一")) + line(content("二"), otherId) + line(content("三")),
       {"A:一", "A:二", "A:三"}},
      {"the opening then no member", line(content("一")) + line("}") + line(content("二")), {"A:一", "A:二"}},
      {"the opening then a bad skipped member",
       line(content("一")) + line("\"n\":tru," + content("坏")) + line("\"s\":\"a\x02\"," + content("坏")) +
           line(content("二")),
       {"A:一", "A:二"}},
      {"the opening then white space", line(content("一")) + line(" \t" + content("二")), {"A:一", "A:二"}},
      {"the opening then the reset mark", line(content("旧")) + line(R"("pendraleth_free_reset":true})") + line(content("新")),
       {"A:旧", QStringLiteral("A:") + freeResetMarker(), "A:新"}},
      {"an opening kept from a line that failed after it", line(R"("choices":5})") + line(content("一")), {"A:一"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chunksOfLinesAlone(c.body), c.chunks);
    for (qsizetype cut = -1; cut <= c.body.size(); ++cut) ASSERT_EQ(streamTextOf(c.body, cut).chunks, c.chunks) << cut;
  }
}

// The chunk handed to the handler views the reply's own text; a handler
// that keeps it takes a copy, and both see the same texts.
TEST(StreamText, ChunksAreViewsOfTheReply) {
  QStringList viewed;
  QList<StreamChunk> kept;
  OpenAiStreamAssembler viewing([&](const StreamChunkView& c) { viewed << (c.isReasoning ? u"R:" : u"A:") + c.text.toString(); });
  OpenAiStreamAssembler keeping([&](const StreamChunk& c) { kept << c; });
  for (OpenAiStreamAssembler* a : {&viewing, &keeping})
    for (const char* l : {R"(data: {"choices":[{"delta":{"reasoning_content":"想","content":"答"}}]})",
                          R"(data: {"pendraleth_free_reset":true})", R"(data: {"choices":[{"delta":{"content":"新"}}]})"})
      a->handleLine(l);
  const QStringList expected = {"R:想", "A:答", QStringLiteral("A:") + freeResetMarker(), "A:新"};
  EXPECT_EQ(viewed, expected);
  QStringList keptTexts;
  for (const StreamChunk& c : kept) keptTexts << (c.isReasoning ? u"R:" : u"A:") + c.text;
  EXPECT_EQ(keptTexts, expected);
  EXPECT_TRUE(kept[2].isFreeReset());
  EXPECT_EQ(keeping.completion().content, QStringLiteral("新"));
}

// Lines that differ only in their one delta text are read as the last one
// was, but for that text: what each gives is still what it gives alone,
// whatever the next line's text holds and whatever the last one's reading
// did after its text.
TEST(StreamText, RepeatedShapesGiveWhatEachLineGivesAlone) {
  const auto delta = [](const QByteArray& members, const QByteArray& tail = R"(,"logprobs":null,"finish_reason":null)") -> QByteArray {
    return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{)" +
           members + "}" + tail + "}]}\n";
  };
  const auto content = [&](const QByteArray& text) { return delta(R"("content":")" + text + "\""); };
  const auto reasoning = [&](const QByteArray& text) { return delta(R"("content":null,"reasoning_content":")" + text + "\""); };
  struct Case {
    const char* what;
    QByteArray body;
    QStringList chunks;
  };
  const QList<Case> cases = {
      {"answer texts", content("他") + content("抬起头，") + content("") + content("望"), {"A:他", "A:抬起头，", "A:望"}},
      {"reasoning texts", reasoning("想") + reasoning("再想") + content("答"), {"R:想", "R:再想", "A:答"}},
      {"an escape in the next text", content("一") + content(R"(引\"号\n)") + content("二"), {"A:一", "A:引\"号\n", "A:二"}},
      {"a control character in the next text", content("一") + content("坏\x01") + content("二"), {"A:一", "A:二"}},
      {"a next text that holds another member", content("一") + content(R"(a","content":"b)") + content("二"),
       {"A:一", "A:b", "A:二"}},
      {"a next text that ends the object early", content("一") + content(R"(a"}}]} ,"x":")") + content("二"), {"A:一", "A:二"}},
      {"a later null after the text", delta(R"("content":"一","content":null)") + delta(R"("content":"二","content":null)"),
       {"A:一", "A:二"}},
      {"a later delta object that takes the reasoning back",
       delta(R"("reasoning":"不")", R"(,"delta":{})") + delta(R"("reasoning":"不")", R"(,"delta":{})") + content("答"), {"A:答"}},
      {"a later duplicate after the text", delta(R"("content":"旧","content":"新")") + delta(R"("content":"旧2","content":"新")"),
       {"A:新", "A:新"}},
      {"the last line with a finish reason", content("一") + delta(R"("content":"二")", R"(,"finish_reason":"stop")") +
                                                  delta(R"("content":"三")", R"(,"finish_reason":"stop")"),
       {"A:一", "A:二", "A:三"}},
      {"a text that is not there after all", content("一") + delta(R"("content":"坏")", ",\"n\":01") + content("二"),
       {"A:一", "A:二"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chunksOfLinesAlone(c.body), c.chunks);
    for (qsizetype cut = -1; cut <= c.body.size(); ++cut) ASSERT_EQ(streamTextOf(c.body, cut).chunks, c.chunks) << cut;
  }
  // The texts land in the reply as they do read afresh.
  const StreamedText got = streamTextOf(reasoning("想") + reasoning("好") + content("答") + content("了"));
  EXPECT_EQ(got.content, QStringLiteral("答了"));
  EXPECT_EQ(got.reasoning, QStringLiteral("想好"));
}
