/*
 * Converts between the chat value types and the JSON that model servers exchange. Outgoing
 * messages take one of three shapes: an assistant turn with tool calls, a tool result, or plain
 * role and content. Incoming usage objects go through the usage_detail templates, which yield
 * nothing when both the prompt and completion counts are 0, and merge joins two partial reports.
 */
#include "ai/chat_types.h"

namespace pnd {

Json TokenUsage::toJson() const {
  Json j = Json::object();
  j["promptTokens"] = promptTokens;
  j["completionTokens"] = completionTokens;
  if (totalTokens) j["totalTokens"] = *totalTokens;
  j["cacheHitPromptTokens"] = cacheHitPromptTokens;
  return j;
}

// A "usage" of null, as some stream lines carry, passes the lookup and is then turned away by the
// object check in usage_detail.
std::optional<TokenUsage> TokenUsage::fromReply(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("usage");
  if (it == reply.end()) return std::nullopt;
  return fromOpenAi(*it);
}

std::optional<TokenUsage> TokenUsage::fromOpenAi(const Json& usage) { return usage_detail::fromOpenAi(usage); }

std::optional<TokenUsage> TokenUsage::fromAnthropic(const Json& usage) { return usage_detail::fromAnthropic(usage); }

// Each count is chosen on its own: older 100 prompt and 1 completion with newer 0 and 25 gives 100
// and 25.
std::optional<TokenUsage> TokenUsage::merge(const std::optional<TokenUsage>& older,
                                            const std::optional<TokenUsage>& newer) {
  if (!older) return newer;
  if (!newer) return older;
  TokenUsage u;
  u.promptTokens = newer->promptTokens >= 1 ? newer->promptTokens : older->promptTokens;
  u.completionTokens = newer->completionTokens >= 1 ? newer->completionTokens : older->completionTokens;
  u.cacheHitPromptTokens = newer->cacheHitPromptTokens >= 1 ? newer->cacheHitPromptTokens : older->cacheHitPromptTokens;
  return u;
}

Json ChatMessage::toJson() const {
  Json j = Json::object();
  // An empty call list is treated like none, so no empty "tool_calls" array is sent.
  if (toolCalls && !toolCalls->isEmpty()) {
    j["role"] = toStd(role);
    if (content.isEmpty())
      j["content"] = nullptr;
    else
      j["content"] = toStd(content);
    Json calls = Json::array();
    for (const ToolCall& c : *toolCalls) {
      Json call = Json::object();
      call["id"] = toStd(c.id);
      call["type"] = "function";
      Json fn = Json::object();
      fn["name"] = toStd(c.name);
      fn["arguments"] = toStd(c.arguments);
      call["function"] = std::move(fn);
      calls.push_back(std::move(call));
    }
    j["tool_calls"] = std::move(calls);
    return j;
  }
  if (role != QLatin1String("tool")) {
    j["role"] = toStd(role);
    j["content"] = toStd(content);
    return j;
  }
  j["role"] = "tool";
  // The id ties the result to the call that asked for it; a missing one is sent as "".
  j["tool_call_id"] = toStd(toolCallId.value_or(QString()));
  if (name) j["name"] = toStd(*name);
  j["content"] = toStd(content);
  return j;
}

QString freeResetMarker() {
  // The NUL at each end keeps the marker from matching ordinary answer text.
  // StreamChunk::isFreeReset compares the whole chunk, so the marker must arrive as a chunk of its
  // own.
  static const QString marker = QChar(u'\0') + QStringLiteral("pendraleth-free-reset") + QChar(u'\0');
  return marker;
}

QString normalizeStopReason(const QString& reason) {
  if (reason == QLatin1String("max_tokens")) return QStringLiteral("length");
  return reason;
}

}  // namespace pnd
