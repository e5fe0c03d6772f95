/*
 * Estimates the token cost of a conversation and shortens it when it nears the context window. One
 * estimate sorts code points by script; a cheaper one divides string lengths by four, and planning
 * and checkpoint acceptance rely on that one. A policy picks a range of older messages, a
 * summariser turns messages into checkpoint text, and applyCheckpoint puts that text in place of
 * the range. A plan holds indexes, so it must be applied to the same unchanged list it was made
 * from. Clipping long tool results works independently of this.
 */
#include "agent/context_compaction.h"

#include "agent/agent_toolbox.h"
#include "ai/ai_context_prefs.h"
#include "ai/ai_exception.h"
#include "ai/llm_client.h"
#include "ai/model_catalog.h"
#include "core/text.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pnd {

namespace {

// Rounds up for a non-negative a and a positive b: 5 / 4 gives 2, and 0 stays 0.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Ideographs of the basic plane, CJK punctuation, full-width forms and kana. Hangul and ideographs
// beyond the basic plane do not match and land in the caller's third group.
bool isCjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3040 && c <= 0x30FF);
}

// A tool result also carries its call id and tool name. With 10 + 8 characters that adds ceil(18 /
// 4) + 4 = 9 tokens; with neither it adds nothing.
int64_t toolMessageExtra(const ChatMessage& m) {
  if (m.role != u"tool") return 0;
  const int64_t d = (m.toolCallId ? m.toolCallId->size() : 0) + (m.name ? m.name->size() : 0);
  return d > 0 ? ceilDiv(d, 4) + 4 : 0;
}

QByteArray toolListText(const QList<ToolDefinition>& tools) { return dumpJson(toolListRequestJson(tools)); }

}  // namespace

// Four ASCII characters, one CJK character or two others make a token, each group rounded up: 10
// ASCII, 3 CJK and 3 others give 3 + 3 + 2 = 8. Going through UCS-4 counts a surrogate pair once.
int64_t estimateTextTokens(const QString& text) {
  int64_t ascii = 0, cjk = 0, rest = 0;
  for (char32_t c : text.toUcs4()) {
    if (isCjk(c)) ++cjk;
    else if (c < 128) ++ascii;
    else ++rest;
  }
  return ceilDiv(ascii, 4) + cjk + ceilDiv(rest, 2);
}

int64_t estimateMessageTokens(const ChatMessage& m) {
  int64_t n = m.content.isEmpty() ? 4 : estimateTextTokens(m.content) + 8;
  if (m.toolCalls)
    for (const ToolCall& c : *m.toolCalls) n += estimateTextTokens(c.name) + estimateTextTokens(c.arguments) + 4;
  return n + toolMessageExtra(m);
}

int64_t estimateToolDefinitionTokens(const QList<ToolDefinition>& tools) {
  if (tools.isEmpty()) return 0;
  return estimateTextTokens(QString::fromUtf8(toolListText(tools)));
}

int64_t estimateRequestTokens(const QString& systemPrompt, const QList<ChatMessage>& history,
                              const QList<ToolDefinition>& tools) {
  int64_t n = estimateToolDefinitionTokens(tools);
  // An empty prompt must be skipped here, since estimateMessageTokens charges 4 even for empty
  // content.
  if (!systemPrompt.isEmpty()) n += estimateMessageTokens(ChatMessage::system(systemPrompt));
  for (const auto& m : history) n += estimateMessageTokens(m);
  return n;
}

// Counts UTF-16 units whatever the script, so Chinese text comes out far lower than in
// estimateMessageTokens: 400 ideographs give 108 here and 408 there. The two results must not be
// mixed in one comparison.
int64_t roughMessageTokens(const ChatMessage& m) {
  int64_t n = m.content.isEmpty() ? 4 : ceilDiv(m.content.size(), 4) + 8;
  if (m.toolCalls)
    for (const ToolCall& c : *m.toolCalls) n += ceilDiv(c.name.size(), 4) + ceilDiv(c.arguments.size(), 4) + 4;
  return n + toolMessageExtra(m);
}

int64_t policyToolTokens(const QList<ToolDefinition>& tools) {
  if (tools.isEmpty()) return 0;
  return ceilDiv(QString::fromUtf8(toolListText(tools)).size(), 4) + 4;
}

// With a window of 100000 and the default ratios, nothing happens below 80000 tokens, tools
// included. From there on, messages are kept from the newest backwards until they hold at least
// 16000, and the older ones form the plan. A leading system message is never part of it.
std::optional<CompactionPlan> ContextCompactionPolicy::planCompaction(const QList<ChatMessage>& messages) const {
  if (!enabled || messages.size() < 4) return std::nullopt;
  int64_t total = toolTokens;
  for (const auto& m : messages) total += roughMessageTokens(m);
  if (total < int64_t(std::floor(double(windowTokens) * triggerRatio))) return std::nullopt;
  int start = messages.first().role == u"system" ? 1 : 0;
  const int64_t keep = int64_t(std::floor(double(windowTokens) * keepRatio));
  // The end is exclusive: messages from start up to end are replaced, those from end on stay. The
  // message that crosses the keep limit is still kept, so retained may exceed keep.
  int end = int(messages.size());
  int64_t retained = 0;
  while (start < end && retained < keep) {
    retained += roughMessageTokens(messages[end - 1]);
    --end;
  }
  // The kept part must not begin with tool results: their assistant message
  // stays with them.
  while (start < end && end < messages.size() && messages[end].role == u"tool") --end;
  // The recent messages already reach back to the start, so nothing is left to summarise.
  if (start >= end) return std::nullopt;
  CompactionPlan plan{start, end, 0, retained};
  for (int i = start; i < end; ++i) plan.shadowedTokens += roughMessageTokens(messages[i]);
  return plan;
}

ContextCompactionPolicy makeCompactionPolicy(const QString& modelId, const QList<ToolDefinition>& tools,
                                             const AiContextPrefs* prefs) {
  ContextCompactionPolicy p;
  p.toolTokens = policyToolTokens(tools);
  if (prefs) {
    // The writer's window counts only up to the model's real one: a model
    // of 64K must compact long before the default of 1000K is reached.
    p.windowTokens = prefs->contextWindowTokensFor(modelId);
    p.enabled = prefs->autoCompact();
    return p;
  }
  // Without preferences the catalogue decides, and a missing entry or a non-positive value takes
  // the default.
  const auto entry = ModelCatalog::instance().findPresetModel(modelId);
  const int64_t window = entry && entry->contextWindow > 0 ? entry->contextWindow : 1024000;
  const int64_t maxOutput = entry && entry->maxOutputTokens > 0 ? entry->maxOutputTokens : 131072;
  // Room for the reply is taken off the window: the defaults give 1024000 - 131072 = 892928. If
  // the output limit would use up the whole window, the full window is kept so that the result
  // stays positive.
  p.windowTokens = window - maxOutput < 1 ? window : window - maxOutput;
  p.enabled = true;
  return p;
}

ChatMessage checkpointMessage(const QString& checkpoint) {
  return ChatMessage::user(
      QStringLiteral("<compacted-summary>\n早些时候的对话已经被压缩成下面这份检查点。它取代了那段对话，请把它当作仍在生效的背景继续工作。\n\n") +
      checkpoint + QStringLiteral("\n</compacted-summary>"));
}

std::optional<QList<ChatMessage>> applyCheckpoint(const QList<ChatMessage>& messages, const CompactionPlan& plan,
                                                  const QString& checkpoint) {
  const ChatMessage m = checkpointMessage(checkpoint);
  // A checkpoint as large as the messages it replaces would save nothing, so it is refused and the
  // caller keeps its list. The wrapper text counts too.
  if (roughMessageTokens(m) >= plan.shadowedTokens) return std::nullopt;
  QList<ChatMessage> out = messages.mid(0, plan.first);
  out.append(m);
  out += messages.mid(plan.end);
  return out;
}

// A cap of 6000 keeps 4000 characters from the head and 1000 from the tail; the rest leaves room
// for the notice. Only tool messages over the cap change, and nullopt means that none did.
std::optional<QList<ChatMessage>> clipLongToolResults(const QList<ChatMessage>& messages, std::optional<int> capGiven) {
  const qsizetype cap = capGiven ? *capGiven : aiProcessValues().toolResultCapChars;
  const qsizetype head = cap * 2 / 3;
  const qsizetype tail = cap / 6;
  bool clipped = false;
  QList<ChatMessage> out;
  out.reserve(messages.size());
  for (const ChatMessage& m : messages) {
    if (m.role != u"tool" || m.content.size() <= cap) {
      out.append(m);
      continue;
    }
    ChatMessage c = m;
    // Cut at whole characters: a surrogate pair split in two would reach the
    // model as broken text.
    const QString first = cutUtf16(m.content, head);
    qsizetype tailStart = m.content.size() - tail;
    // The bounds check matters for a cap below 6: tail is then 0, tailStart equals the size, and
    // at() would read past the end.
    if (tailStart > 0 && tailStart < m.content.size() && m.content.at(tailStart).isLowSurrogate()) ++tailStart;
    const QString last = m.content.mid(tailStart);
    // The omitted count comes from the pieces really kept, which may be shorter than head and tail
    // after the surrogate adjustment.
    c.content = first + QStringLiteral("\n\n[...这里省略了 ") + QString::number(m.content.size() - first.size() - last.size()) +
                QStringLiteral(" 个字符（工具结果过长，已裁剪；原文仍在会话日志里）...]\n\n") + last;
    out.append(std::move(c));
    clipped = true;
  }
  if (!clipped) return std::nullopt;
  return out;
}

// Three quarters of the usable tokens at four characters each: 100000 tokens allow 300000
// characters.
int64_t historyCharBudget(const AiContextPrefs* prefs) {
  if (!prefs) return 60000;
  return 4 * int64_t(std::floor(0.75 * double(prefs->usableContextTokens())));
}

// The tag named in the rules must match the one checkpointMessage writes, so that an earlier
// checkpoint among the messages is recognised and merged.
QString checkpointRequestText() {
  return QStringLiteral(
      "把上面这段对话压缩成一份可以继续工作的**检查点**。\n"
      "\n"
      "严格按这 8 个小标题输出（顺序、标题名都不要改；没有内容的段落写 (none)）：\n"
      "## Primary Request and Intent\n"
      "## Key Technical Concepts\n"
      "## Files and Code\n"
      "## Errors and Fixes\n"
      "## Pending Jobs\n"
      "## Current Work\n"
      "## Next Step\n"
      "## Critical Context\n"
      "\n"
      "规则：\n"
      "- 用简短的项目符号，不要写成长段落；\n"
      "- **保留**精确的文件路径、命令、错误串、标识符、数值、函数签名、原文片段；\n"
      "- 忠实记录用户的要求与明确纠正，措辞重要处逐字引用；\n"
      "- 如果里面有 <compacted-summary> 块，那是**上一代检查点**：\n"
      "  保留仍然成立的事实、丢掉已过期的内容，合并成一份新的单一摘要，**不要整段照抄**；\n"
      "- 不要提到这次总结请求，也不要说上下文被压缩过；\n"
      "- 只输出检查点正文，不要调用任何工具。");
}

namespace {

QCoro::Task<QString> summarizeCheckpoint(std::shared_ptr<LlmClient> client, CheckpointSummarizerOptions options,
                                         QString systemPrompt, QList<ToolDefinition> tools,
                                         QList<ChatMessage> shadowed, CancelToken outer) {
  QList<ChatMessage> messages{ChatMessage::system(systemPrompt)};
  messages += shadowed;
  messages.append(ChatMessage::user(checkpointRequestText()));
  // The request stops when the writer stops the turn or the time is up.
  CancelToken request;
  // A separate token lets the timeout stop this request without cancelling the turn, while the
  // guard passes a cancelled turn on to the request.
  CancelHookGuard follow(outer, [request] { request.cancel(); });
  // Both a timeout and a stop by the writer surface as RequestCancelledError; this flag tells them
  // apart.
  auto timedOut = std::make_shared<bool>(false);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [request, timedOut] {
    *timedOut = true;
    request.cancel();
  });
  timer.start(options.timeout);
  ChatCompletion c;
  try {
    c = co_await client->chat(options.maxOutputTokens, messages, tools, options.temperature, request);
  } catch (const RequestCancelledError&) {
    // Seconds are rounded up and at least 1, so 1500 ms reads as 2.
    if (*timedOut)
      throw ModelTimeoutError(QStringLiteral("检查点总结超过 ") + QString::number(std::max<int64_t>(1, (options.timeout.count() + 999) / 1000)) +
                                  QStringLiteral(" 秒没有完成"),
                              options.timeout);
    throw;
  }
  timer.stop();
  // The reply may arrive normally although a cancel came in meanwhile, so both causes are checked
  // again before the text is used.
  if (*timedOut) throw ModelTimeoutError(QStringLiteral("检查点总结超时"), options.timeout);
  if (outer.isCancelled()) throw RequestCancelledError();
  if (normalizeStopReason(c.finishReason) == u"length")
    throw std::runtime_error("检查点被输出上限截断了（不完整的摘要不能用）");
  const QString text = trimmed(c.content);
  if (text.isEmpty()) throw std::runtime_error("总结没有产出任何文本");
  co_return text;
}

}  // namespace

CheckpointSummarizer makeCheckpointSummarizer(std::shared_ptr<LlmClient> client, CheckpointSummarizerOptions options) {
  // The lambda can be called repeatedly: each call hands the coroutine its own copy of the options
  // and a shared hold on the client.
  return [client = std::move(client), options](QString systemPrompt, QList<ToolDefinition> tools,
                                               QList<ChatMessage> messages, CancelToken cancel) {
    return summarizeCheckpoint(client, options, std::move(systemPrompt), std::move(tools), std::move(messages),
                               std::move(cancel));
  };
}

}  // namespace pnd
