#pragma once

// Keeping an agent conversation inside the model's context window: the
// token estimates, the clipping of overlong tool results, the policy that
// decides when older messages give way to a checkpoint, and the checkpoint
// summariser.

#include "ai/chat_types.h"
#include "ai/event_stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class AiContextPrefs;
class LlmClient;

// The estimate shown to the writer (code points by script group).
int64_t estimateTextTokens(const QString& text);
int64_t estimateMessageTokens(const ChatMessage& message);
int64_t estimateToolDefinitionTokens(const QList<ToolDefinition>& tools);
int64_t estimateRequestTokens(const QString& systemPrompt = {}, const QList<ChatMessage>& history = {},
                              const QList<ToolDefinition>& tools = {});

// The estimate compaction decides on: characters / 4, no scan of the text.
int64_t roughMessageTokens(const ChatMessage& message);
int64_t policyToolTokens(const QList<ToolDefinition>& tools);

struct CompactionPlan {
  int first = 0;
  int end = 0;
  int64_t shadowedTokens = 0;
  int64_t retainedTokens = 0;
};

struct ContextCompactionPolicy {
  int64_t windowTokens = 0;
  double triggerRatio = 0.8;
  double keepRatio = 0.16;
  int64_t toolTokens = 0;
  bool enabled = true;

  std::optional<CompactionPlan> planCompaction(const QList<ChatMessage>& messages) const;
};

// From the writer's parameters when given, bounded by the catalogue's window
// of the client's model; else from the catalogue entry alone.
ContextCompactionPolicy makeCompactionPolicy(const QString& modelId, const QList<ToolDefinition>& tools,
                                             const AiContextPrefs* prefs);

ChatMessage checkpointMessage(const QString& checkpoint);
std::optional<QList<ChatMessage>> applyCheckpoint(const QList<ChatMessage>& messages, const CompactionPlan& plan,
                                                  const QString& checkpoint);
// With the process-wide tool-result cap unless `cap` is given.
std::optional<QList<ChatMessage>> clipLongToolResults(const QList<ChatMessage>& messages,
                                                      std::optional<int> cap = std::nullopt);
int64_t historyCharBudget(const AiContextPrefs* prefs);

// The user message that asks for a checkpoint.
QString checkpointRequestText();

// (system prompt, tools, messages to compress, cancel) → checkpoint text.
using CheckpointSummarizer = std::function<QCoro::Task<QString>(QString systemPrompt, QList<ToolDefinition> tools,
                                                                QList<ChatMessage> messages, CancelToken cancel)>;

struct CheckpointSummarizerOptions {
  int64_t maxOutputTokens = 8192;
  double temperature = 0.2;
  // A summary that takes longer is abandoned: a hung server must not hang
  // the turn.
  std::chrono::milliseconds timeout{120000};
};

// One whole-reply request per checkpoint; fails with std::runtime_error
// carrying "检查点被输出上限截断了（不完整的摘要不能用）" or "总结没有产出任何文本",
// with the request's failure, RequestCancelledError or ModelTimeoutError.
CheckpointSummarizer makeCheckpointSummarizer(std::shared_ptr<LlmClient> client, CheckpointSummarizerOptions options);

}  // namespace pnd
