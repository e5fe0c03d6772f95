#pragma once

// One agent turn: the model works in tool rounds until it answers without
// tool calls, the round limit is reached, the writer stops or the channel
// fails. Around that core: clipping and checkpoint compaction, the refusal
// of repeated identical calls, tool time-outs, nudges for a stalling model,
// the live timeline and the run journal.
//
// A runner is owned through a shared pointer (create) and keeps itself alive
// while a run is going, so the panel may drop it at any time.

#include "agent/agent_enums.h"
#include "agent/agent_run_journal.h"
#include "agent/agent_toolbox.h"
#include "agent/context_compaction.h"
#include "ai/chat_types.h"
#include "ai/event_stream.h"
#include "core/micro_time.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class AiContextPrefs;
class LlmClient;

// One entry of a reply's live timeline.
struct AgentStatusEvent {
  AgentStatusKind kind = AgentStatusKind::running;
  QString text;
  QString toolName;
  std::optional<MicroTime> startedAt;
  QString toolCallId;
  QString arguments;
  QString result;
};

struct AgentRunResult {
  QString text;
  std::optional<TokenUsage> usage;
};

// The writer stopped a model turn.
class ModelTurnCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "ModelTurnCancelled"; }
};

// A tool that ran past its time (raised by the run loop, or by a tool).
class ToolTimeoutError : public std::exception {
 public:
  const char* what() const noexcept override { return "tool timeout"; }
};

// What the runner reports out.
using StatusCallback = std::function<void(const AgentStatusEvent&)>;
using ModelCallCallback = std::function<void(const std::optional<TokenUsage>&, std::chrono::milliseconds)>;
using ToolStepCallback = std::function<void(std::chrono::milliseconds)>;
// The deterministic chapter flow that answers when the channel cannot run
// tools: (user goal, status sink, history) → answer text.
using DeterministicFallback =
    std::function<QCoro::Task<QString>(QString userGoal, StatusCallback emitStatus, QList<ChatMessage> history)>;

// Splits the free-channel reset marker out of a streamed text.
struct ResetMarkerSplit {
  bool found = false;
  QString rest;
};
ResetMarkerSplit stripFreeResetMarker(const QString& text);

// <think>\n reasoning \n</think>\n\n content, as an assistant message keeps them.
QString withThinkingTags(const QString& reasoning, const QString& content);

class AgentRunner : public std::enable_shared_from_this<AgentRunner> {
 public:
  // Settings that default from the writer's parameters (configure) and can
  // be set directly in tests.
  struct Settings {
    int maxIterations = 16;
    double temperature = 0.8;
    int64_t maxOutputTokens = 131072;
    int nudgeBudget = 2;
    int stagnantLimit = 12;
    std::chrono::milliseconds streamIdleTimeout{60000};
    std::chrono::milliseconds statusThrottle{150};
  };

  static std::shared_ptr<AgentRunner> create(std::shared_ptr<LlmClient> client,
                                             std::shared_ptr<AgentToolbox> toolbox);

  // Fills settings, compaction policy and summariser from the writer's
  // parameters (none: the built-in defaults and the model catalogue).
  void configure(const AiContextPrefs* prefs);

  Settings settings;
  ContextCompactionPolicy compactionPolicy;
  CheckpointSummarizer summarizer;
  DeterministicFallback fallback;
  std::optional<AgentRunJournal> journal;
  StatusCallback statusCallback;
  ModelCallCallback modelCallCallback;
  ToolStepCallback toolStepCallback;
  // Injectable for tests: a tool's time-out and the clock of the throttle.
  std::function<std::optional<std::chrono::milliseconds>(const QString&)> toolTimeoutFor;
  std::function<int64_t()> monotonicMs;

  QCoro::Task<AgentRunResult> run(QList<ChatMessage> history, QString systemPrompt, QString userGoal);
  // The writer's stop: may come at any time.
  void cancel();
  bool isCancelled() const { return cancelled_; }

  QCoro::Task<ChatCompletion> streamModelTurn(QList<ChatMessage> messages, QList<ToolDefinition> tools);

  const QString& runId() const { return runId_; }
  const QList<AgentStatusEvent>& timeline() const { return timeline_; }

 private:
  AgentRunner(std::shared_ptr<LlmClient> client, std::shared_ptr<AgentToolbox> toolbox);

  struct ToolOutcome {
    bool executed = false;
    ToolResult result;
    bool refused = false;
  };
  struct RunState;

  void emitStatus(AgentStatusEvent event);
  void emitStatus(AgentStatusKind kind, const QString& text);
  QCoro::Task<void> logEvent(QString type, Json payload);
  QCoro::Task<ToolOutcome> runToolCall(ToolCall call, RunState* state);
  void recordToolResult(const ToolCall& call, const ToolOutcome& outcome, RunState* state,
                        QList<ChatMessage>* messages);
  QCoro::Task<void> compactIfNeeded(QString systemPrompt, QList<ToolDefinition> tools, QList<ChatMessage>* messages);
  QCoro::Task<AgentRunResult> runFallback(QString userGoal, QList<ChatMessage> history);
  void reportModelCall(const std::optional<TokenUsage>& usage, std::chrono::milliseconds elapsed);

  std::shared_ptr<LlmClient> client_;
  std::shared_ptr<AgentToolbox> toolbox_;
  bool cancelled_ = false;
  CancelToken cancelToken_;
  std::function<void()> cancelHook_;
  QString runId_;
  int64_t eventSequence_ = 0;
  QList<AgentStatusEvent> timeline_;
};

}  // namespace pnd
