/*
 * Replaces the model and the tools of an agent run with scripted ones, and reads back the journal
 * the run leaves on disk. A test queues turns or sets a callback on the client; each streamed
 * request is recorded and then answered by the next turn. Echo tools write their start and end
 * into a shared log, which shows the order in which calls ran. The journal helpers work on the
 * file itself, so they check what was written and not what the runner holds in memory.
 */
#pragma once

// A model client whose every turn a test scripts, tools registered through
// the toolbox's public registration, and a check of a run journal's hash
// chain from its raw bytes.

#include "agent/agent_runner.h"
#include "agent/agent_toolbox.h"
#include "ai/ai_exception.h"
#include "ai/llm_client.h"
#include "core/json.h"
#include "client_fixture.h"
#include "qt_wait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTimer>
#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

namespace pnd::test {

// One scripted model turn.
struct Turn {
  // Sent first, even when the turn then hangs or fails. After them hang wins over error, and error
  // over done.
  QList<StreamChunk> chunks;
  std::optional<ChatCompletion> done;
  std::exception_ptr error;
  bool hang = false;  // never ends: only a cancel or the idle limit ends it

  static Turn answer(const QString& text, const QString& finish = QStringLiteral("stop")) {
    Turn t;
    ChatCompletion c;
    c.content = text;
    c.finishReason = finish;
    c.usage = TokenUsage{10, 5, 15, 0};
    t.done = c;
    return t;
  }
  static Turn calls(QList<ToolCall> toolCalls) {
    Turn t;
    ChatCompletion c;
    c.toolCalls = std::move(toolCalls);
    c.finishReason = QStringLiteral("tool_calls");
    t.done = c;
    return t;
  }
  static Turn failing(std::exception_ptr e) {
    Turn t;
    t.error = std::move(e);
    return t;
  }
};

inline ToolCall call(const QString& id, const QString& name, const QString& args) { return ToolCall{id, name, args}; }

class ScriptedClient : public LlmClient {
 public:
  static std::shared_ptr<ScriptedClient> make(const QString& model = QStringLiteral("test-model")) {
    EndpointConfig c;
    c.id = QStringLiteral("scripted");
    c.name = QStringLiteral("脚本模型");
    c.modelId = model;
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<ScriptedClient>(new ScriptedClient(c));
  }

  // Turns in order; when they run out, onTurn (or an empty answer).
  QList<Turn> turns;
  std::function<Turn(const QList<ChatMessage>&)> onTurn;
  // The whole-reply requests (the checkpoint summariser).
  std::function<QCoro::Task<ChatCompletion>(QList<ChatMessage>, CancelToken)> onChat;
  // One entry per request, holding the whole message list as sent, so streamed.last() is what the
  // model saw in the final round.
  QList<QList<ChatMessage>> streamed;
  QList<QList<ChatMessage>> chats;
  int cancelCalls = 0;
  // Stays -1 until cancel() is called, which tells no cancel from a cancel after 0 characters.
  int64_t cancelledChars = -1;
  bool tools = true;
  bool configured = true;

  bool supportsTools() const override { return tools; }
  bool isConfigured() const override { return configured; }

  QCoro::Task<ChatCompletion> chat(int64_t, QList<ChatMessage> messages, QList<ToolDefinition>, double,
                                   CancelToken cancel) override {
    chats << messages;
    // A lambda's captures live in the closure held by onChat, not in the coroutine, so onChat must
    // not be replaced while a call is still waiting.
    if (onChat) co_return co_await onChat(messages, cancel);
    co_return ChatCompletion{};
  }
  QCoro::Task<QString> text(int64_t, QList<ChatMessage>, double, CancelToken) override { co_return QString(); }
  // Only records the call; it doesn't end a hanging turn's stream.
  QCoro::Task<void> cancel(int64_t chars) override {
    ++cancelCalls;
    cancelledChars = chars;
    co_return;
  }

 protected:
  QCoro::Task<void> produceChat(StreamSink<ChatStreamEvent> sink, int64_t, QList<ChatMessage> messages,
                                QList<ToolDefinition>, double) override {
    streamed << messages;
    Turn t = !turns.isEmpty() ? turns.takeFirst() : (onTurn ? onTurn(messages) : Turn::answer(QString()));
    for (const auto& c : t.chunks) sink.push(c);
    // Leaves without finish() or fail(), so the reader gets no end of stream.
    if (t.hang) co_return;
    if (t.error) {
      sink.fail(t.error);
      co_return;
    }
    if (t.done) {
      // Set before the event goes out, so a reader that reacts to StreamDone finds this turn's
      // usage.
      lastUsage_ = t.done->usage;
      sink.push(StreamDone{*t.done});
    }
    sink.finish();
  }
  QCoro::Task<void> produceText(StreamSink<QString> sink, int64_t, QList<ChatMessage>, double) override {
    sink.finish();
    co_return;
  }

 private:
  explicit ScriptedClient(EndpointConfig c) : LlmClient(std::move(c), nullptr, nullptr) {}
};

// A tool whose handler records what it was given and answers `reply`.
struct ToolLog {
  // Two calls that overlap read start:1, start:2, end:1, end:2; one after the other they read
  // start:1, end:1, start:2, end:2.
  QStringList events;  // "start:<id>", "end:<id>"
};

inline QCoro::Task<void> pauseMs(int ms) {
  // Lives in the coroutine's frame and so survives the wait. The event loop must run for it to
  // fire.
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  co_await t;
}

inline void registerEcho(AgentToolbox& box, const QString& name, std::shared_ptr<ToolLog> log, int pause = 0,
                         bool isError = false) {
  box.registerTool({name, {}, {}, {},
                    [log, pause, isError](const AgentToolbox&, const ToolCall& c, const Json&) -> QCoro::Task<ToolResult> {
                      log->events << QStringLiteral("start:") + c.id;
                      // The call is held by reference and its id is read again after the pause, so
                      // the caller must keep it alive until the task ends. With a pause of 0 the
                      // handler never suspends.
                      if (pause > 0) co_await pauseMs(pause);
                      log->events << QStringLiteral("end:") + c.id;
                      co_return ToolResult{QStringLiteral("结果 ") + c.id, isError, c.name + QStringLiteral(" 完成")};
                    }});
}

inline QStringList kindsOf(const QList<AgentStatusEvent>& events) {
  QStringList out;
  for (const auto& e : events) out << valueName(e.kind);
  return out;
}

inline QList<Json> journalLines(const QString& file) {
  QList<Json> out;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (!line.isEmpty()) out << parseJson(line).value_or(Json());
  // A line that doesn't parse becomes a null value instead of being dropped, so positions still
  // match the file's non-empty lines.
  return out;
}

inline QStringList eventTypes(const QString& file) {
  QStringList out;
  for (const Json& j : journalLines(file)) out << fromStd(j.value("event_type", std::string()));
  return out;
}

// Re-checks the chain from the raw bytes of the file: every line's
// previous_event_hash is the SHA-256 of the previous line's bytes, every
// payload_hash that of the payload's compact text, sequences count from 1.
inline ::testing::AssertionResult chainVerifies(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return ::testing::AssertionFailure() << "no journal";
  // The first line has no predecessor and must carry 64 zeros, the length of a SHA-256 in hex.
  QByteArray previous(64, '0');
  int64_t expected = 1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const auto j = parseJson(line);
    if (!j || !j->is_object()) return ::testing::AssertionFailure() << "not JSON: " << line.toStdString();
    if (j->value("previous_event_hash", std::string()) != previous.toStdString())
      return ::testing::AssertionFailure() << "broken link at sequence " << expected;
    if (j->value("sequence", int64_t(0)) != expected) return ::testing::AssertionFailure() << "sequence " << expected;
    // The payload's own bytes: the last key, right after the 64 hex digits.
    const QByteArray prevKey = "\"previous_event_hash\":\"";
    // Steps over the key, the 64 digits and the closing quote. The key is 23 bytes long, so if it
    // starts at byte 40, at is 40 + 23 + 64 + 1 = 128.
    const qsizetype at = line.indexOf(prevKey) + prevKey.size() + 64 + 1;
    const QByteArray payloadKey = ",\"payload\":";
    if (line.mid(at, payloadKey.size()) != payloadKey || !line.endsWith('}'))
      return ::testing::AssertionFailure() << "payload not last at " << expected;
    // Runs up to the line's closing brace, which is left out. With at = 128 in a 200-byte line the
    // payload starts at 139 and is 200 - 128 - 11 - 1 = 60 bytes long.
    const QByteArray payload = line.mid(at + payloadKey.size(), line.size() - at - payloadKey.size() - 1);
    // Hashes the bytes as they stand in the file; writing the parsed payload out again could
    // change them and with them the hash.
    if (j->value("payload_hash", std::string()) !=
        QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex().toStdString())
      return ::testing::AssertionFailure() << "payload hash at " << expected;
    // Covers the line without its newline, which split() has removed.
    previous = QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
    ++expected;
  }
  // A file without lines also gets here, so a test that expects events must check for them
  // separately.
  return ::testing::AssertionSuccess();
}

}  // namespace pnd::test
