#pragma once

#include "ai/tool_records.h"
#include "core/json.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace pnd {

// The token counts of one reply.
struct TokenUsage {
  int64_t promptTokens = 0;
  int64_t completionTokens = 0;
  std::optional<int64_t> totalTokens;
  int64_t cacheHitPromptTokens = 0;

  Json toJson() const;
  bool operator==(const TokenUsage&) const = default;

  // From the `usage` object of an OpenAI-compatible reply or stream line.
  static std::optional<TokenUsage> fromReply(const Json& reply);
  static std::optional<TokenUsage> fromOpenAi(const Json& usage);
  // From an Anthropic `usage` object.
  static std::optional<TokenUsage> fromAnthropic(const Json& usage);
  // Anthropic streams send usage twice (start and delta): the newer value of
  // each count wins when it is 1 or more.
  static std::optional<TokenUsage> merge(const std::optional<TokenUsage>& older,
                                         const std::optional<TokenUsage>& newer);
};

namespace usage_detail {
template <class J>
int64_t count(const J& obj, const char* key, bool* present = nullptr) {
  auto it = obj.find(key);
  if (present) *present = it != obj.end() && it->is_number();
  if (it == obj.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) return it->template get<int64_t>();
  return static_cast<int64_t>(it->template get<double>());
}
template <class J>
std::optional<TokenUsage> fromOpenAi(const J& usage) {
  if (!usage.is_object()) return std::nullopt;
  TokenUsage u;
  u.promptTokens = count(usage, "prompt_tokens");
  u.completionTokens = count(usage, "completion_tokens");
  bool hasTotal = false;
  const int64_t total = count(usage, "total_tokens", &hasTotal);
  if (hasTotal) u.totalTokens = total;
  bool hasHit = false;
  const int64_t hit = count(usage, "prompt_cache_hit_tokens", &hasHit);
  if (hasHit) {
    u.cacheHitPromptTokens = hit;
  } else if (auto d = usage.find("prompt_tokens_details"); d != usage.end() && d->is_object()) {
    u.cacheHitPromptTokens = count(*d, "cached_tokens");
  }
  if (u.promptTokens == 0 && u.completionTokens == 0) return std::nullopt;
  return u;
}
template <class J>
std::optional<TokenUsage> fromAnthropic(const J& usage) {
  if (!usage.is_object()) return std::nullopt;
  TokenUsage u;
  u.promptTokens = count(usage, "input_tokens");
  u.completionTokens = count(usage, "output_tokens");
  u.cacheHitPromptTokens = count(usage, "cache_read_input_tokens");
  if (u.promptTokens == 0 && u.completionTokens == 0) return std::nullopt;
  return u;
}
}  // namespace usage_detail

// One message sent to a model.
struct ChatMessage {
  QString role;  // "system", "user", "assistant", "tool"
  QString content;
  std::optional<QList<ToolCall>> toolCalls;
  std::optional<QString> toolCallId;
  std::optional<QString> name;

  static ChatMessage system(QString text) { return {QStringLiteral("system"), std::move(text), {}, {}, {}}; }
  static ChatMessage user(QString text) { return {QStringLiteral("user"), std::move(text), {}, {}, {}}; }
  static ChatMessage assistant(QString text, std::optional<QList<ToolCall>> calls = std::nullopt) {
    return {QStringLiteral("assistant"), std::move(text), std::move(calls), {}, {}};
  }
  static ChatMessage tool(QString callId, QString toolName, QString text) {
    return {QStringLiteral("tool"), std::move(text), {}, std::move(callId), std::move(toolName)};
  }

  // The OpenAI-compatible wire form.
  Json toJson() const;
};

// The text of the free-channel reset marker: the relay restarted the answer.
QString freeResetMarker();

// A streamed piece of a reply: answer text or the model's reasoning.
struct StreamChunk {
  QString text;
  bool isReasoning = false;
  bool isFreeReset() const { return !isReasoning && text == freeResetMarker(); }
};

// A finished reply.
struct ChatCompletion {
  QString content;
  QList<ToolCall> toolCalls;
  QString finishReason = QStringLiteral("stop");
  QString reasoning;
  std::optional<TokenUsage> usage;
};

// The last event of a stream that ended without failure.
struct StreamDone {
  ChatCompletion completion;
};

using ChatStreamEvent = std::variant<StreamChunk, StreamDone>;

// "max_tokens" becomes "length"; other stop reasons stay.
QString normalizeStopReason(const QString& reason);

}  // namespace pnd
