#pragma once

#include "ai/chat_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace pnd {

// The longest stream line a client takes, without its "\n". A delta is a
// few hundred bytes; a provider that sends a whole chapter or a tool call's
// arguments in one line stays far below this.
inline constexpr qsizetype kMaxStreamLineBytes = 4 * 1024 * 1024;

// Splits a streamed body into lines at "\n". The bytes must be UTF-8: each
// line is checked when it is complete, in the same pass that finds its end ("\n" never occurs inside a multi-byte
// sequence, so a character split across two network pieces is whole by
// then). What is left when the body ends is not a line. A line longer than
// the cap fails as soon as it is, finished or not: a body that never sends
// "\n" must not grow the buffer without end.
class SseLineFramer {
 public:
  using LineHandler = std::function<void(QByteArrayView line)>;
  explicit SseLineFramer(qsizetype maxLineBytes = kMaxStreamLineBytes) : maxLineBytes_(maxLineBytes) {}
  // Throws std::runtime_error("malformed UTF-8 …") on bytes that are not
  // UTF-8, and overlongLineError on a line longer than the cap.
  void feed(QByteArrayView bytes, const LineHandler& onLine);
  // At the end of the body: checks the unfinished rest (which is dropped).
  void finish();
  qsizetype pendingBytes() const { return qsizetype(buffer_.size()); }

 private:
  // The carried-over start of a line: a plain byte string, whose append
  // and clearing (once a network piece) are the library's cheapest.
  std::string buffer_;
  // Where the carried-over bytes above 0x7f begin and end (-1: none).
  qsizetype bufferFirstHigh_ = -1;
  qsizetype bufferLastHigh_ = -1;
  qsizetype maxLineBytes_;
};

struct ToolCallDelta {
  int index = 0;
  QString id;
  QString name;
  QString argumentsFragment;
};

// One usable data line of an OpenAI-compatible stream.
struct CompletionDelta {
  QString content;
  QString reasoning;
  std::optional<QString> finishReason;
  std::optional<TokenUsage> usage;
  QList<ToolCallDelta> toolCalls;
};

// The outcome of one OpenAI-compatible line.
struct DataLine {
  enum class Kind { nothing, done, delta, error };
  Kind kind = Kind::nothing;
  CompletionDelta delta;
  Json error;  // the `error` value of an error line
  // The object carries the server's "pendraleth_free_reset" mark.
  bool freeReset = false;
};

// "data: " (with the space) and a JSON object; `[DONE]` is reported as done;
// a line whose object carries an `error` (and no choices) as an error.
DataLine parseDataLine(QByteArrayView line);
bool isFreeResetLine(QByteArrayView line);

struct ToolCallAccumulator {
  QString id;
  QString name;
  QString arguments;
};

struct LineReading;

// A chunk as the assembler hands it over: a view of the text it has just
// added to the reply, valid during the call. A handler that keeps the chunk
// takes it as a StreamChunk (the conversion copies the text); one that only
// looks at it makes nothing.
struct StreamChunkView {
  QStringView text;
  bool isReasoning = false;
  bool isFreeReset() const { return !isReasoning && text == freeResetMarker(); }
  operator StreamChunk() const { return StreamChunk{text.toString(), isReasoning}; }
};

// Gathers an OpenAI-compatible chat stream: answer text, reasoning text,
// tool calls by index (in any order), usage and the finish reason. Text is
// appended, never re-concatenated, so long replies stay linear.
class OpenAiStreamAssembler {
 public:
  using ChunkHandler = std::function<void(const StreamChunkView&)>;
  using UsageHandler = std::function<void(const TokenUsage&)>;
  OpenAiStreamAssembler(ChunkHandler onChunk, UsageHandler onUsage = {}, QStringList knownSecrets = {});

  // Throws AIException for an error line.
  void handleLine(QByteArrayView line);

  // Whether the stream said it was complete: "[DONE]" or a finish reason.
  bool sawEnd() const { return sawDone_ || finish_.has_value(); }
  bool isEmptyReply() const;
  ChatCompletion completion() const;
  const QString& content() const { return content_; }
  const QString& reasoning() const { return reasoning_; }

 private:
  ChunkHandler onChunk_;
  UsageHandler onUsage_;
  QStringList secrets_;
  QString content_;
  QString reasoning_;
  std::map<int, ToolCallAccumulator> calls_;
  std::optional<QString> finish_;
  std::optional<TokenUsage> usage_;
  bool sawDone_ = false;
  // The opening bytes the stream's lines repeat before their first member
  // that counts, as last read cleanly.
  QByteArray opening_;
  // The bytes around the one text of the last line whose only effect was
  // that text (before it: the first shapeBefore_ bytes), and which buffer
  // the text went to.
  QByteArray shape_;
  qsizetype shapeBefore_ = 0;
  bool shapeIsReasoning_ = false;
  bool readAsLastShape(QByteArrayView payload);
  void keepShape(QByteArrayView payload, const LineReading& r);
};

// Gathers an OpenAI-compatible text stream: pieces with reasoning wrapped in
// "<think>" … "</think>".
class OpenAiTextStreamAssembler {
 public:
  using PieceHandler = std::function<void(const QString&)>;
  using UsageHandler = std::function<void(const TokenUsage&)>;
  using FinishHandler = std::function<void(const QString&)>;
  OpenAiTextStreamAssembler(PieceHandler onPiece, UsageHandler onUsage, FinishHandler onFinish,
                            QStringList knownSecrets = {});
  void handleLine(QByteArrayView line);
  // Closes an open "<think>".
  void end();
  bool sawEnd() const { return sawDone_ || sawFinish_; }

 private:
  PieceHandler onPiece_;
  UsageHandler onUsage_;
  FinishHandler onFinish_;
  QStringList secrets_;
  bool insideThink_ = false;
  bool sawDone_ = false;
  bool sawFinish_ = false;
};

struct ToolUseBlock {
  QString id;
  QString name;
  QString json;
};

// The state of one Anthropic stream.
class AnthropicStreamState {
 public:
  explicit AnthropicStreamState(QStringList knownSecrets = {}) : secrets_(std::move(knownSecrets)) {}
  // Applies one line; gives the chunk to emit, if any. Throws AIException
  // for an `error` event.
  std::optional<StreamChunk> parseEvent(QByteArrayView line);
  ChatCompletion toCompletion() const;
  // The stream's own end: a `message_stop` event.
  bool sawStop() const { return sawStop_; }

  QString text;
  QString thinking;
  std::map<int, ToolUseBlock> blocks;
  QString stopReason = QStringLiteral("stop");
  std::optional<TokenUsage> usage;

 private:
  QStringList secrets_;
  bool sawStop_ = false;
};

// Tool calls from gathered blocks: blocks without a name are skipped, an
// empty id becomes "tool_<index>", empty arguments "{}".
QList<ToolCall> toolCallsFromBlocks(const std::map<int, ToolUseBlock>& blocks);

}  // namespace pnd
