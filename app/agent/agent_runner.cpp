/*
 * Drives an agent run as a loop between a model and its tools. run sends the messages through
 * streamModelTurn, lets runToolCall execute the requested tools, appends their results and asks
 * again until an answer, a cancel or the step limit ends it. Before a model call, long tool
 * results are clipped and older messages may be compacted; nudges are added when the model stalls.
 * Status events go to the timeline and a callback, and milestones go to the optional journal.
 * Cancel flag, run id, event counter and timeline belong to the runner, so its runs must follow
 * one another.
 */
#include "agent/agent_runner.h"

#include "ai/ai_context_prefs.h"
#include "ai/ai_exception.h"
#include "ai/llm_client.h"
#include "ai/provider_redaction.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace pnd {

using namespace std::chrono_literals;

namespace {

const QString kAgent = QStringLiteral("[agent] ");

// Error texts from a provider travel with the novel (sync, backup,
// packages) once they are in the run journal: they are redacted first.
QString journalSafe(const std::exception_ptr& e) { return redactProviderText(errorText(e), {}, 500); }

std::chrono::milliseconds since(const QElapsedTimer& t) { return std::chrono::milliseconds(t.elapsed()); }

// Covers a tool that ran past its limit and a model call inside a tool that timed out, so
// runToolCall words both as a timeout.
bool isTimeout(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const ToolTimeoutError&) {
    return true;
  } catch (const ModelTimeoutError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Tests the type by rethrowing. Classes derived from E match as well, because the handler catches
// by reference.
template <class E>
bool is(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const E&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Delivers an exception through the sink like a result, so the waiting side rethrows it. The
// parameters are taken by value because the coroutine may outlive its caller after a timeout.
QCoro::Task<void> dispatchInto(std::shared_ptr<AgentToolbox> toolbox, ToolCall call, StreamSink<ToolResult> sink) {
  try {
    sink.push(co_await toolbox->dispatch(call));
  } catch (...) {
    sink.fail(std::current_exception());
  }
}

// The call's result, or ToolTimeoutError once the time is up; the abandoned
// call keeps running with its own hold on the toolbox and its late result is
// dropped.
QCoro::Task<ToolResult> dispatchBounded(std::shared_ptr<AgentToolbox> toolbox, ToolCall call,
                                        std::optional<std::chrono::milliseconds> timeout) {
  // The tool call and the timer race for one sink, and only the first outcome is read. Without a
  // timeout no timer is started and the wait lasts as long as the call.
  EventStream<ToolResult> outcome([toolbox, call, timeout](StreamSink<ToolResult> sink) {
    spawnGuarded(dispatchInto(toolbox, call, sink), QStringLiteral("agent tool call"));
    if (timeout)
      QTimer::singleShot(*timeout, QCoreApplication::instance(),
                         [sink] { sink.fail(std::make_exception_ptr(ToolTimeoutError())); });
  });
  auto r = co_await outcome.next();
  // A stream that ends without a value has no result to hand on and is treated like a timeout.
  if (!r) throw ToolTimeoutError();
  co_return *r;
}

// The placeholders take the steps used and the step limit. This reminder is sent at most once a
// run and is not charged to the nudge budget; the three messages after it are.
const QString kWrapUp = QStringLiteral(
    "【系统】这一轮已经用掉 %1/%2 步，**该收尾了**：不要再为了补细节去读文件、搜索或翻资料。现在就用两三句话**先说清楚已经完成了什么** —— 动了哪些文件、各改成什么样、哪些还没做；然后再给下一步建议。没做完就明说没做完，不要含糊。");
const QString kStagnant = QStringLiteral(
    "你已经连着很多轮没有拿到任何**新**信息了 —— 调用的都是重复的动作，或者被拦下来了。**停下来换个做法**：换关键词、换一个工具，或者基于手上已有的信息直接作答；真的卡住了就用 question 问用户一个最关键的问题。");
const QString kTruncated = QStringLiteral(
    "【系统】你上一条回复被输出长度上限截断了（没有产生可用的工具调用）。请用更小的动作重做：改已有文件用 file_edit 只给要替换的那一段；长文件分段写 —— 先 file_write 写第一段，再用 file_edit 接着写，不要一次吐完。");
const QString kNoWrite = QStringLiteral(
    "【系统】你这一轮只读了文件：既没有给出答复，也没有改动任何文件。用户要的是\"改/写\"，现在直接动手：\n"
    "- 改已有文件里的一小段 → file_edit（old_string 只给要替换掉的那段原文）；\n"
    "- 新建文件或整篇重写 → file_write（给全文）；\n"
    "- 文件很长（超过 1500 字）一次写不完 → 先 file_write 写第一段，再用 file_edit 把后面的内容接上去（old_string 用你刚写下的结尾那几句）。\n"
    "只有真的缺关键信息（比如要删掉用户的东西、两个方向完全相反且无法从设定推断）才用 question 问一句；否则按已有设定自己定，写完在结尾说明你假设了什么。");

// Journal payloads, keys in the order given. (Built outside the coroutines:
// braced lists of literals inside a coroutine frame trip the compiler.)
Json payload(const char* k1, Json v1) {
  Json j = Json::object();
  j[k1] = std::move(v1);
  return j;
}
Json payload(const char* k1, Json v1, const char* k2, Json v2) {
  Json j = payload(k1, std::move(v1));
  j[k2] = std::move(v2);
  return j;
}
Json payload(const char* k1, Json v1, const char* k2, Json v2, const char* k3, Json v3) {
  Json j = payload(k1, std::move(v1), k2, std::move(v2));
  j[k3] = std::move(v3);
  return j;
}

// The failure text of an append, empty when it landed.
QFuture<QString> appendOffThread(AgentRunJournal journal, AgentRunEvent event) {
  // The copied journal shares its tail with the original, so what is learned on the worker thread
  // serves the next append. A failed result and a thrown exception both become text here, and
  // callers have one case to check.
  return QtConcurrent::run([journal = std::move(journal), event = std::move(event)]() -> QString {
    try {
      auto r = journal.append(event);
      return r.isFailure() ? r.errorOrNull()->message() : QString();
    } catch (const std::exception& ex) {
      return QString::fromUtf8(ex.what());
    }
  });
}

}  // namespace

ResetMarkerSplit stripFreeResetMarker(const QString& text) {
  const QString& marker = freeResetMarker();
  // The test for the null character is a quick way out for ordinary chunks. It relies on the
  // marker containing that character; a marker without one would never be found.
  if (text.isEmpty() || !text.contains(QChar(u'\0')) || !text.contains(marker)) return {false, text};
  QString rest = text;
  rest.remove(marker);
  return {true, rest};
}

// Joins reasoning and content into one assistant text: "a" and "b" give
// "<think>\na\n</think>\n\nb". Without reasoning the content is returned unchanged, and without
// content only the tagged block remains, so no empty part is sent.
QString withThinkingTags(const QString& reasoning, const QString& content) {
  const QString r = trimmed(reasoning);
  const QString c = trimmed(content);
  if (r.isEmpty()) return content;
  if (c.isEmpty()) return QStringLiteral("<think>\n") + reasoning + QStringLiteral("\n</think>");
  return QStringLiteral("<think>\n") + r + QStringLiteral("\n</think>\n\n") + c;
}

struct AgentRunner::RunState {
  // Stays set for the rest of the run. Once a file has been written, a reply without text is
  // accepted as the end instead of being nudged.
  bool wroteFile = false;
  // Both tables use the tool name, a colon and the raw argument text as key, so arguments that
  // differ only in spacing count as different calls.
  QHash<QString, int> callCounts;
  QHash<QString, QString> lastErrors;
  // Reset before each tool round; zero after the round means that no call came back with a result.
  int executedCount = 0;
};

AgentRunner::AgentRunner(std::shared_ptr<LlmClient> client, std::shared_ptr<AgentToolbox> toolbox)
    : client_(std::move(client)), toolbox_(std::move(toolbox)) {
  toolTimeoutFor = [](const QString& name) { return toolTimeout(name); };
  monotonicMs = [] {
    // One clock for the whole process, started at first use. Being monotonic, it keeps the status
    // throttle working when the system time is changed.
    static QElapsedTimer clock = [] {
      QElapsedTimer t;
      t.start();
      return t;
    }();
    return int64_t(clock.elapsed());
  };
}

std::shared_ptr<AgentRunner> AgentRunner::create(std::shared_ptr<LlmClient> client,
                                                 std::shared_ptr<AgentToolbox> toolbox) {
  // The coroutines call shared_from_this to stay alive while suspended, which works only when a
  // shared_ptr owns the runner; hence this factory.
  auto r = std::shared_ptr<AgentRunner>(new AgentRunner(std::move(client), std::move(toolbox)));
  r->configure(nullptr);
  return r;
}

// Overwrites the limits, compaction policy and summarizer, so settings adjusted by hand must be
// set after this call. Without preferences a run gets 16 steps. The output limit is stored in
// units of 1024 tokens: a preference of 8 gives 8192.
void AgentRunner::configure(const AiContextPrefs* prefs) {
  const QString model = client_->config().modelId;
  settings.maxIterations = prefs ? prefs->agentIterations() : 16;
  settings.maxOutputTokens = prefs ? int64_t(prefs->maxOutputK()) * 1024 : 131072;
  settings.temperature = aiProcessValues().samplingTemperature;
  // With no novel open there is no file to write, so the budget is zero and run accepts the first
  // reply without tool calls, even an empty one.
  settings.nudgeBudget = toolbox_->noNovelOpen ? 0 : 2;
  compactionPolicy = makeCompactionPolicy(model, toolbox_->toolDefinitions(), prefs);
  CheckpointSummarizerOptions o;
  o.maxOutputTokens = prefs ? int64_t(prefs->maxOutputK()) * 1024 : 8192;
  summarizer = makeCheckpointSummarizer(client_, o);
}

// The flag stops the loop of run at its next check, the token reaches a running summarizer, and
// the hook ends a model stream in progress. A tool call already started is not interrupted.
void AgentRunner::cancel() {
  cancelled_ = true;
  cancelToken_.cancel();
  if (cancelHook_) {
    // streamModelTurn resets the member when the stream ends. The copy keeps the closure alive
    // should that happen while it is still running.
    auto hook = cancelHook_;
    hook();
  }
}

void AgentRunner::emitStatus(AgentStatusEvent event) {
  timeline_.append(event);
  if (statusCallback) statusCallback(event);
}

void AgentRunner::emitStatus(AgentStatusKind kind, const QString& text) {
  AgentStatusEvent e;
  e.kind = kind;
  e.text = text;
  emitStatus(std::move(e));
}

void AgentRunner::reportModelCall(const std::optional<TokenUsage>& usage, std::chrono::milliseconds elapsed) {
  if (modelCallCallback) modelCallCallback(usage, elapsed);
}

QCoro::Task<void> AgentRunner::logEvent(QString type, Json payload) {
  if (!journal) co_return;
  auto self = shared_from_this();
  AgentRunEvent e;
  // The id uses the runner's own counter, while the journal renumbers the sequence from what is on
  // disk. If the append of event 3 fails, the next id ends in -evt-4 but its sequence is 3.
  e.eventId = runId_ + QStringLiteral("-evt-") + QString::number(++eventSequence_);
  e.runId = runId_;
  e.sequence = eventSequence_;
  e.eventType = type;
  e.occurredAt = MicroTime::now().toIsoUtc();
  e.payload = std::move(payload);
  // The append flushes to the disk; it runs off the event loop and is
  // awaited, so the appends of a run never overlap.
  QFuture<QString> appending = appendOffThread(*journal, std::move(e));
  const QString failure = co_await appending;
  // A failed append is only logged: the journal is a record, and losing a line must not stop the
  // run.
  if (!failure.isEmpty()) logLine(kAgent, QStringLiteral("写账本失败（") + type + QStringLiteral("）："), failure);
}

QCoro::Task<AgentRunResult> AgentRunner::runFallback(QString userGoal, QList<ChatMessage> history) {
  auto self = shared_from_this();
  // With no fallback set the result is empty, and the caller sees just the status event sent
  // before.
  if (!fallback) co_return AgentRunResult{};
  // The status callback and the call are made before the wait: g++ 12
  // destroys a closure temporary of a co_await's full expression twice,
  // and this one holds the runner.
  auto asking = fallback(userGoal, [self](const AgentStatusEvent& e) { self->emitStatus(e); }, history);
  const QString text = co_await std::move(asking);
  co_return AgentRunResult{text, std::nullopt};
}

// Returns the completion of one model call, or throws: ModelTurnCancelled after a cancel,
// ModelTimeoutError after silence, otherwise the provider's own error. Partial text reaches the
// user through status events.
QCoro::Task<ChatCompletion> AgentRunner::streamModelTurn(QList<ChatMessage> messages, QList<ToolDefinition> tools) {
  auto self = shared_from_this();
  struct Turn {
    ChatStream stream;
    bool cancelled = false;
    bool idle = false;
    QString text;
    QString thinking;
  };
  // Shared because the timer's handler and the cancel hook both hold it and change its flags while
  // this coroutine is suspended.
  auto turn = std::make_shared<Turn>();
  turn->stream = client_->streamChat(settings.maxOutputTokens, messages, tools, settings.temperature);
  QTimer idle;
  idle.setSingleShot(true);
  QObject::connect(&idle, &QTimer::timeout, [turn] {
    turn->idle = true;
    turn->stream.cancel();
  });
  idle.start(settings.streamIdleTimeout);
  // A weak pointer, so that the hook does not keep the client alive.
  std::weak_ptr<LlmClient> weakClient = client_;
  cancelHook_ = [turn, weakClient] {
    if (turn->cancelled) return;
    turn->cancelled = true;
    turn->stream.cancel();
    if (auto c = weakClient.lock())
      spawnGuarded(c->cancel(int64_t(turn->text.size() + turn->thinking.size())), QStringLiteral("model cancel"));
  };
  // A status callback may have called cancel just before this turn, when no hook was there to run.
  // Without this check the request would go on.
  if (cancelled_) cancelHook_();

  std::optional<int64_t> lastEmit;
  std::optional<ChatCompletion> done;
  std::exception_ptr failure;
  try {
    while (!done) {
      auto event = co_await turn->stream.next();
      // After a cancel or an idle timeout an event that still arrives is dropped, even a finished
      // completion.
      if (!event || turn->cancelled || turn->idle) break;
      // Restarted with each event, so the limit measures silence between events and not the length
      // of the whole reply.
      idle.start(settings.streamIdleTimeout);
      if (auto* d = std::get_if<StreamDone>(&*event)) {
        done = d->completion;
        break;
      }
      const auto& chunk = std::get<StreamChunk>(*event);
      const ResetMarkerSplit split = stripFreeResetMarker(chunk.text);
      if (split.found) {
        // The free channel restarted its reply: what was shown goes.
        turn->text.clear();
        turn->thinking.clear();
        // Lets the first chunk after the restart through the throttle at once, so the discarded
        // text is replaced on screen without delay.
        lastEmit.reset();
      }
      if (split.rest.isEmpty()) continue;
      QString& buffer = chunk.isReasoning ? turn->thinking : turn->text;
      buffer += split.rest;
      const int64_t now = monotonicMs();
      // A status carries the whole buffer so far, so a skipped one loses nothing that the next
      // does not bring. With a throttle of 100 ms, chunks at 0, 40 and 120 ms are shown at 0 and
      // 120.
      if (!lastEmit || now - *lastEmit >= settings.statusThrottle.count()) {
        lastEmit = now;
        AgentStatusEvent e;
        e.kind = chunk.isReasoning ? AgentStatusKind::stream_thinking : AgentStatusKind::stream;
        e.text = buffer;
        emitStatus(std::move(e));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The hook, timer and stream are shut down before any way out, so that a late cancel or timeout
  // cannot act on a finished turn.
  cancelHook_ = nullptr;
  idle.stop();
  turn->stream.cancel();
  if (done) co_return *done;
  // The flags are tested before the stored exception, because ending the stream may raise an error
  // of its own, which would otherwise be reported as a provider failure.
  if (turn->cancelled) throw ModelTurnCancelled();
  if (turn->idle)
    throw ModelTimeoutError(QStringLiteral("流式输出中断 ") +
                                QString::number(settings.streamIdleTimeout.count() / 1000) + QStringLiteral(" 秒"),
                            settings.streamIdleTimeout);
  if (failure) std::rethrow_exception(failure);
  throw std::runtime_error("模型流结束了却没有给出结果");
}

// Never lets a failed dispatch escape: an exception becomes an error text for the model. The
// outcome tells run whether the tool returned a result and whether the call was refused as a
// repeat.
QCoro::Task<AgentRunner::ToolOutcome> AgentRunner::runToolCall(ToolCall call, RunState* state) {
  auto self = shared_from_this();
  const QString key = call.name + u':' + call.arguments;
  const int n = state->callCounts.value(key, 0);
  // The first two identical calls run and the third is refused. Refusals are not counted, so the
  // number named in the text stays at 2.
  if (n >= 2) {
    QString text = QStringLiteral("你已经用完全一样的参数调用过 ") + call.name + u' ' + QString::number(n) +
                   QStringLiteral(" 次了，重复调用不会得到新结果。\n");
    if (state->lastErrors.contains(key))
      text += QStringLiteral("上一次它返回的**错误原文**是：\n") + state->lastErrors.value(key) +
              QStringLiteral("\n照这个原文改做法，别再用同样的参数撞第三次。\n");
    text += QStringLiteral("请换个思路：换关键词、换工具（比如 file_read / file_search），或者直接基于手上已有的信息作答。");
    co_return ToolOutcome{false, ToolResult{text, true, QStringLiteral("重复调用已拦下 ") + call.name}, true};
  }
  // Counted before anything is awaited, so identical calls of one parallel
  // batch count in call order.
  state->callCounts.insert(key, n + 1);
  const auto timeout = toolTimeoutFor(call.name);
  try {
    ToolResult result = co_await dispatchBounded(toolbox_, call, timeout);
    if (result.isError) state->lastErrors.insert(key, result.text);
    // Counts as executed even if the tool reported an error, because the model still learned
    // something new. Timeouts and exceptions below do not, and feed the stagnation count in run.
    co_return ToolOutcome{true, result, false};
  } catch (...) {
    const auto error = std::current_exception();
    QString text, display;
    if (isTimeout(error)) {
      // A tool without a limit can still end in a timeout thrown from inside, and then there is no
      // number of seconds to name.
      if (timeout) {
        const QString seconds = QString::number(std::chrono::duration_cast<std::chrono::seconds>(*timeout).count());
        display = call.name + QStringLiteral(" 超时（") + seconds + QStringLiteral(" 秒）");
        text = call.name + QStringLiteral(" 超过 ") + seconds +
               QStringLiteral(" 秒还没结束，已经中断了（多半是外部网站连不上或被拦）。");
      } else {
        display = call.name + QStringLiteral(" 超时");
        text = call.name + QStringLiteral(" 超时中断了。");
      }
      text += QStringLiteral("请换一种做法，或者基于已有信息直接作答；**不要**再用同样的参数重试。\n（工具返回的错误原文：") +
              errorText(error) + QStringLiteral("）");
    } else {
      text = call.name + QStringLiteral(" 执行时抛出了异常。\n（工具返回的错误原文：") + errorText(error) +
             QStringLiteral("）\n请据此换个做法；**不要**再用同样的参数重试。");
      display = call.name + QStringLiteral(" 执行出错");
    }
    // Kept so that a third identical call can be refused with the earlier error quoted, which
    // gives the model a reason to change course.
    state->lastErrors.insert(key, text);
    co_return ToolOutcome{false, ToolResult{text, true, display}, false};
  }
}

void AgentRunner::recordToolResult(const ToolCall& call, const ToolOutcome& outcome, RunState* state,
                                   QList<ChatMessage>* messages) {
  if (outcome.executed) ++state->executedCount;
  // Renaming or trashing a file does not count as writing, and neither does a write that returned
  // an error.
  if ((call.name == u"file_write" || call.name == u"file_edit") && !outcome.result.isError) state->wroteFile = true;
  AgentStatusEvent e;
  // Refusal is tested first because a refused call also has isError set and would otherwise be
  // shown as a plain error.
  e.kind = outcome.refused ? AgentStatusKind::retry
                           : (outcome.result.isError ? AgentStatusKind::error : AgentStatusKind::tool);
  e.text = outcome.result.display;
  e.toolName = call.name;
  e.toolCallId = call.id;
  e.arguments = call.arguments;
  e.result = outcome.result.text;
  emitStatus(std::move(e));
  // Every outcome adds a tool message with the call's id, refused and failed ones too, since
  // tool-calling chat APIs expect an answer to each call.
  messages->append(ChatMessage::tool(call.id, call.name, outcome.result.text));
}

// Replaces a range of older messages with a summary when the policy asks for it. Any failure
// leaves the messages as they were and the run continues. The pointer refers to a local of run,
// which stays valid because run awaits this task.
QCoro::Task<void> AgentRunner::compactIfNeeded(QString systemPrompt, QList<ToolDefinition> tools,
                                               QList<ChatMessage>* messages) {
  auto self = shared_from_this();
  const auto plan = compactionPolicy.planCompaction(*messages);
  if (!plan || !summarizer) co_return;
  QElapsedTimer timer;
  timer.start();
  QString checkpoint;
  // C++ does not allow co_await inside a catch handler, so the error is stored here and journaled
  // after the block.
  std::exception_ptr error;
  try {
    // The plan's range excludes its end: first 2 and end 6 hand messages 2 to 5 to the summarizer.
    const QList<ChatMessage> shadowed = messages->mid(plan->first, plan->end - plan->first);
    checkpoint = co_await summarizer(systemPrompt, tools, shadowed, cancelToken_);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    reportModelCall(std::nullopt, since(timer));
    logLine(kAgent, QStringLiteral("上下文压缩失败，继续本轮："), redactProviderText(errorText(error)));
    co_await logEvent(QStringLiteral("compaction_failed"), payload("error", toStd(journalSafe(error))));
    co_return;
  }
  reportModelCall(client_->lastUsage(), since(timer));
  // A blank summary would erase the older conversation, so the messages are kept instead.
  if (trimmed(checkpoint).isEmpty()) co_return;
  auto replaced = applyCheckpoint(*messages, *plan, checkpoint);
  if (!replaced) co_return;
  *messages = std::move(*replaced);
  Json payload = Json::object();
  payload["shadowedTokens"] = plan->shadowedTokens;
  payload["retainedTokens"] = plan->retainedTokens;
  payload["checkpointChars"] = checkpoint.size();
  co_await logEvent(QStringLiteral("compaction"), payload);
  emitStatus(AgentStatusKind::thinking, QStringLiteral("上下文已接近窗口，较早的对话压缩成了一份检查点。"));
}

QCoro::Task<AgentRunResult> AgentRunner::run(QList<ChatMessage> history, QString systemPrompt, QString userGoal) {
  auto self = shared_from_this();
  cancelled_ = false;
  // A cancelled token would carry over and stop this run's summarizer, so every run begins with a
  // fresh one.
  cancelToken_ = CancelToken();
  runId_ = QStringLiteral("run-") + QString::number(MicroTime::now().micros());
  eventSequence_ = 0;
  timeline_.clear();

  co_await logEvent(QStringLiteral("run_start"), payload("userGoal", toStd(userGoal)));
  if (!client_->isConfigured()) {
    // No model at all: the deterministic writer asks a model too and could
    // only fail. The writer is told the one thing that helps: where to add
    // one.
    co_return AgentRunResult{NoModelClient::noModelMessage(), std::nullopt};
  }
  if (!client_->supportsTools()) {
    emitStatus(AgentStatusKind::fallback, QStringLiteral("当前这条通道不支持工具调用，已回退到确定性写作流程。"));
    co_return co_await runFallback(userGoal, history);
  }

  // The goal is appended last, so history should hold only the earlier turns; otherwise the
  // request appears twice.
  QList<ChatMessage> messages{ChatMessage::system(systemPrompt)};
  messages += history;
  messages.append(ChatMessage::user(userGoal));
  const QList<ToolDefinition> tools = toolbox_->toolDefinitions();

  RunState state;
  QString answer;
  int iterations = 0, nudgesUsed = 0, stagnantCount = 0;
  bool wrapUpSent = false;
  std::optional<TokenUsage> lastUsage;
  const int maxIterations = settings.maxIterations;

  // A step is one model call, including those that follow a nudge, so nudges cannot keep the loop
  // going past the limit.
  while (iterations < maxIterations) {
    if (cancelled_) break;
    // Clipping comes before compaction, so the plan is made on the shortened messages and a costly
    // summary may not be needed.
    if (auto clipped = clipLongToolResults(messages)) {
      messages = std::move(*clipped);
      emitStatus(AgentStatusKind::thinking, QStringLiteral("工具结果过长，已裁掉中间的冗余部分。"));
    }
    co_await compactIfNeeded(systemPrompt, tools, &messages);
    // Checked again because compaction may have waited on a model call, during which the user
    // could cancel.
    if (cancelled_) break;

    AgentStatusEvent running;
    running.kind = AgentStatusKind::running;
    running.text = QStringLiteral("正在把上下文发给模型…");
    running.startedAt = MicroTime::now();
    emitStatus(std::move(running));

    ++iterations;
    QElapsedTimer callTimer;
    callTimer.start();
    ChatCompletion completion;
    std::exception_ptr failure;
    try {
      completion = co_await streamModelTurn(messages, tools);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A cancel leaves the loop normally, so run_end is still written. A refusal of tools hands
      // the whole goal to the fallback, and other errors go to the caller; both of these leave
      // without run_end.
      if (is<ModelTurnCancelled>(failure)) {
        co_await logEvent(QStringLiteral("cancelled_by_user"), Json::object());
        break;
      }
      if (is<UnsupportedOperationError>(failure)) {
        emitStatus(AgentStatusKind::fallback, QStringLiteral("模型运行期拒绝工具调用，已回退到确定性流程。"));
        co_return co_await runFallback(userGoal, history);
      }
      reportModelCall(std::nullopt, since(callTimer));
      co_await logEvent(QStringLiteral("provider_error"), payload("error", toStd(journalSafe(failure))));
      std::rethrow_exception(failure);
    }
    reportModelCall(completion.usage, since(callTimer));
    // Keeps the figures of the latest call that reported any. They are not a sum over the run.
    if (completion.usage && (completion.usage->promptTokens != 0 || completion.usage->completionTokens != 0))
      lastUsage = completion.usage;
    if (!trimmed(completion.reasoning).isEmpty()) emitStatus(AgentStatusKind::thinking, trimmed(completion.reasoning));
    if (!trimmed(completion.content).isEmpty()) emitStatus(AgentStatusKind::thinking, trimmed(completion.content));

    if (!completion.toolCalls.isEmpty()) {
      // The assistant message with its calls has to precede the tool messages that
      // recordToolResult adds, since those refer to its call ids.
      messages.append(ChatMessage::assistant(withThinkingTags(completion.reasoning, completion.content),
                                             completion.toolCalls));
      state.executedCount = 0;
      QElapsedTimer toolTimer;
      toolTimer.start();
      const QList<ToolCall>& calls = completion.toolCalls;
      for (int i = 0; i < calls.size();) {
        int batchEnd = i + 1;
        // Neighbouring read-only calls form one batch, and any other tool runs alone. Read, read,
        // write, read becomes three batches, so the last read sees what the write changed.
        if (isReadOnlyTool(calls[i].name))
          while (batchEnd < calls.size() && isReadOnlyTool(calls[batchEnd].name)) ++batchEnd;
        for (int k = i; k < batchEnd; ++k) {
          AgentStatusEvent e;
          e.kind = AgentStatusKind::running;
          e.text = QStringLiteral("正在执行 ") + toolbox_->toolCallLabel(calls[k]);
          e.toolName = calls[k].name;
          e.startedAt = MicroTime::now();
          emitStatus(std::move(e));
        }
        // Tasks start at once: the batch runs side by side and is recorded
        // in call order after all have ended.
        std::vector<QCoro::Task<ToolOutcome>> running;
        // The tasks share a pointer to the run state, which is valid because all of them are
        // awaited before the batch is left.
        for (int k = i; k < batchEnd; ++k) running.push_back(runToolCall(calls[k], &state));
        std::vector<ToolOutcome> outcomes;
        for (auto& t : running) outcomes.push_back(co_await std::move(t));
        for (int k = i; k < batchEnd; ++k) {
          const ToolOutcome& o = outcomes[size_t(k - i)];
          co_await logEvent(QStringLiteral("tool_call"),
                            payload("tool", toStd(calls[k].name), "isError", o.result.isError, "display",
                                    toStd(o.result.display)));
          recordToolResult(calls[k], o, &state, &messages);
        }
        i = batchEnd;
      }
      if (toolStepCallback) toolStepCallback(since(toolTimer));

      // With a limit of 16 this fires after the tool round of step 14, leaving two more model
      // calls to finish and report.
      if (!wrapUpSent && iterations >= maxIterations - 2) {
        co_await logEvent(QStringLiteral("nudge"), payload("reason", "wrap_up", "iterations", iterations, "maxIterations", maxIterations));
        messages.append(ChatMessage::user(kWrapUp.arg(iterations).arg(maxIterations)));
        emitStatus(AgentStatusKind::thinking, QStringLiteral("快到工具轮次上限（") + QString::number(maxIterations) +
                                                  QStringLiteral("）了，正在让它收尾。"));
        wrapUpSent = true;
      }
      // Every call of the round was refused, timed out or threw. One round with a returned result
      // resets the count, so only consecutive rounds add up to the limit.
      if (state.executedCount == 0) {
        ++stagnantCount;
        if (stagnantCount >= settings.stagnantLimit && nudgesUsed < settings.nudgeBudget) {
          co_await logEvent(QStringLiteral("nudge"), payload("reason", "stagnant", "rounds", settings.stagnantLimit));
          messages.append(ChatMessage::user(kStagnant));
          emitStatus(AgentStatusKind::thinking, QStringLiteral("连续 ") + QString::number(settings.stagnantLimit) +
                                                    QStringLiteral(" 轮没有任何新结果，正在让它换个做法。"));
          stagnantCount = 0;
          ++nudgesUsed;
        }
      } else {
        stagnantCount = 0;
      }
      continue;
    }

    // An answer without tool calls.
    if (normalizeStopReason(completion.finishReason) == u"length") {
      // Reached when the reply hit the output limit. Once the nudge budget is spent, the code
      // falls through and the cut text is accepted as the answer.
      emitStatus(AgentStatusKind::retry, QStringLiteral("这次回复太长了，我换个方式接着写。"));
      if (nudgesUsed < settings.nudgeBudget) {
        co_await logEvent(QStringLiteral("nudge"), payload("reason", "truncated"));
        messages.append(ChatMessage::user(kTruncated));
        ++nudgesUsed;
        continue;
      }
    }
    // Only a reply with no text, in a run that has written nothing, is sent back. With a budget of
    // 2, two such replies are nudged and the third ends the run empty.
    if (!trimmed(completion.content).isEmpty() || state.wroteFile || nudgesUsed >= settings.nudgeBudget) {
      answer += completion.content;
      emitStatus(AgentStatusKind::final, trimmed(completion.content));
      break;
    }
    co_await logEvent(QStringLiteral("nudge"), payload("reason", "no_write"));
    messages.append(ChatMessage::user(kNoWrite));
    emitStatus(AgentStatusKind::thinking, QStringLiteral("这一轮它只读没写，正在让它直接动手。"));
    ++nudgesUsed;
  }

  // An answer given in the very last step also reaches the limit; the blank test keeps it from
  // being reported as unfinished.
  if (iterations >= maxIterations && trimmed(answer).isEmpty())
    emitStatus(AgentStatusKind::error, QStringLiteral("这一轮我做了 ") + QString::number(maxIterations) +
                                           QStringLiteral(" 步还没写完（改动过的文件都保留着）。可以直接说「继续」，或者把要求再说具体一点。"));
  // Written after an answer, a cancel inside the loop or the step limit. The length is that of the
  // untrimmed answer.
  co_await logEvent(QStringLiteral("run_end"), payload("iterations", iterations, "finalTextLength", answer.size()));
  co_return AgentRunResult{trimmed(answer), lastUsage};
}

}  // namespace pnd
