/*
 * Talks to messages-API endpoints, either as a live event stream or as one whole reply. Every
 * request goes out through postNow; the whole-reply calls add sendWhole, which reads the body and
 * rejects any status but 200. Streamed events and whole chat replies are both gathered in an
 * AnthropicStreamState, so both end in the same kind of completion. Chats leave their usage and
 * normalized finish reason in members of the client, which the next request overwrites.
 */
#include "ai/anthropic_client.h"

#include "ai/failure_mapping.h"
#include "ai/model_access_hooks.h"
#include "ai/request_building.h"

#include <stdexcept>

namespace pnd {
AnthropicClient::AnthropicClient(EndpointConfig config, std::shared_ptr<const ModelAccess> access,
                                 QNetworkAccessManager* http)
    : LlmClient(std::move(config), std::move(access), http) {}

// The constructor is private, so make_shared cannot reach it. Creating the client here puts it
// under a shared_ptr from the start, which self() depends on.
std::shared_ptr<AnthropicClient> AnthropicClient::create(EndpointConfig config,
                                                         std::shared_ptr<const ModelAccess> access,
                                                         QNetworkAccessManager* http) {
  return std::shared_ptr<AnthropicClient>(new AnthropicClient(std::move(config), std::move(access), http));
}

// shared_from_this needs an owning shared_ptr, so this must not be called from the constructor.
std::shared_ptr<AnthropicClient> AnthropicClient::self() {
  return std::static_pointer_cast<AnthropicClient>(shared_from_this());
}

// A missing or empty key gives an empty list, so no empty string is handed to the failure mapping
// or the stream state as a secret.
QStringList AnthropicClient::secrets() const {
  QStringList s;
  if (config_.apiKey && !config_.apiKey->isEmpty()) s << *config_.apiKey;
  return s;
}

QCoro::Task<std::shared_ptr<HttpExchange>> AnthropicClient::postNow(Json body, bool streamed) {
  // The coroutine frame holds just a raw this; the local shared_ptr keeps the client alive while
  // the request is suspended, even if the caller drops its own reference.
  auto keep = self();
  co_return co_await postModelRequest(http(), access().credentials, config_, QUrl(chatUrl(config_)),
                                      anthropicHeaders(config_, streamed), dumpJson(body));
}

QCoro::Task<WholeReply> AnthropicClient::sendWhole(Json body, CancelToken cancel) {
  auto keep = self();
  auto ex = co_await postNow(std::move(body), false);
  // As a named local the hook lives until the coroutine ends, so it spans the whole body read; a
  // temporary would be gone before the read began.
  const ExchangeCancelHook hook(cancel, ex);
  WholeReply reply = co_await readWholeReply(ex, access().limits);
  if (reply.status != 200) throw providerFailure(config_, reply.status, reply.text(), secrets());
  co_return reply;
}

// Blocks that are not objects or have an unhandled type are skipped, and a missing content array
// gives a completion without text. toolIndex counts tool_use blocks alone: for text, tool_use,
// thinking, tool_use the tools get keys 0 and 1, not their positions 1 and 3.
ChatCompletion AnthropicClient::parseReply(const Json& reply) {
  AnthropicStreamState state;
  int toolIndex = 0;
  if (auto content = reply.find("content"); content != reply.end() && content->is_array()) {
    for (const Json& block : *content) {
      if (!block.is_object()) continue;
      const QString type = jsonString(block, {"type"});
      if (type == QLatin1String("text")) {
        state.text += jsonString(block, {"text"});
      } else if (type == QLatin1String("thinking")) {
        state.thinking += jsonString(block, {"thinking"});
      } else if (type == QLatin1String("tool_use")) {
        auto input = block.find("input");
        // A tool called without arguments may have no input or a null one; an empty object keeps
        // the stored argument text valid JSON.
        const Json args = input != block.end() && !input->is_null() ? *input : Json::object();
        state.blocks[toolIndex] = ToolUseBlock{jsonString(block, {"id"}), jsonString(block, {"name"}),
                                               QString::fromUtf8(dumpJson(args))};
        ++toolIndex;
      }
    }
  }
  const QString stop = jsonString(reply, {"stop_reason"});
  // An absent reason becomes "stop" and "tool_use" becomes "tool_calls"; other values pass
  // unchanged and are normalized later by chat.
  state.stopReason = stop.isEmpty() ? QStringLiteral("stop") : stop;
  if (state.stopReason == QLatin1String("tool_use")) state.stopReason = QStringLiteral("tool_calls");
  if (auto u = reply.find("usage"); u != reply.end()) state.usage = TokenUsage::fromAnthropic(*u);
  return state.toCompletion();
}

// ---- streams ----

QCoro::Task<void> AnthropicClient::produceChat(StreamSink<ChatStreamEvent> sink, int64_t maxTokens,
                                               QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                               double temperature) {
  // Errors do not leave this coroutine: each one, including a missing key, is handed to failStream
  // and reaches the listener through the sink.
  try {
    requireKey();
    // Cleared before the request, so a failed or cancelled run does not leave the previous run's
    // reason behind.
    lastFinishReason_.reset();
    AnthropicStreamState state(secrets());
    auto ex = co_await postNow(buildBody(config_, maxTokens, messages, tools, temperature, true), true);
    const ExchangeCancelHook hook(sink.token(), ex);
    const ModelLimits& limits = access().limits;
    co_await awaitReplyHead(ex, limits);
    if (ex->status() != 200) {
      // An error reply is not an event stream, so its body is read as a whole to give
      // providerFailure the server's explanation.
      const QString body = co_await readBody(ex, limits);
      throw providerFailure(config_, ex->status(), body, secrets());
    }
    const bool complete = co_await readStreamLines(
        ex, limits,
        [&state, &sink](QByteArrayView line) {
          if (auto chunk = state.parseEvent(line)) sink.push(std::move(*chunk));
        },
        [&sink] { return sink.cancelled(); });
    // A stopped reader gets neither StreamDone nor finish.
    if (!complete || sink.cancelled()) co_return;
    // A connection can close early without a transport error. Without the stop event the text may
    // be cut off, so it is reported as interrupted instead of passed on as complete.
    if (!state.sawStop()) throw interruptedStreamError(false);
    ChatCompletion c = state.toCompletion();
    // Usage and finish reason must be taken before the push below, which moves the completion
    // away.
    lastUsage_ = c.usage;
    lastFinishReason_ = normalizeStopReason(c.finishReason);
    sink.push(StreamDone{std::move(c)});
    sink.finish();
  } catch (...) {
    failStream(sink, std::current_exception(), FailureForm::keepTimeouts);
  }
}

QCoro::Task<void> AnthropicClient::produceText(StreamSink<QString> sink, int64_t maxTokens,
                                               QList<ChatMessage> messages, double temperature) {
  try {
    // The whole reply has arrived before the first piece is pushed. Failures of the request were
    // already converted inside textBlocks, hence asIs below.
    const QStringList pieces = co_await textBlocks(maxTokens, messages, temperature, sink.token());
    for (const QString& p : pieces) {
      if (sink.cancelled()) co_return;
      sink.push(p);
    }
    sink.finish();
  } catch (...) {
    failStream(sink, std::current_exception(), FailureForm::asIs);
  }
}

// ---- whole replies ----

QCoro::Task<ChatCompletion> AnthropicClient::chat(int64_t maxTokens, QList<ChatMessage> messages,
                                                  QList<ToolDefinition> tools, double, CancelToken cancel) {
  // requireKey stands outside the try block, so its error reaches the caller without passing
  // through callerFailure. Everything after it, including a reply that is not a JSON object, does
  // pass through.
  auto keep = self();
  requireKey();
  lastFinishReason_.reset();
  try {
    const WholeReply reply = co_await sendWhole(buildBody(config_, maxTokens, messages, tools, 0.2, false), cancel);
    auto parsed = parseJson(strictUtf8(reply.body).toUtf8());
    if (!parsed || !parsed->is_object()) throw std::runtime_error("FormatException: the reply is not a JSON object");
    ChatCompletion c = parseReply(*parsed);
    lastUsage_ = c.usage;
    lastFinishReason_ = normalizeStopReason(c.finishReason);
    co_return c;
  } catch (...) {
    std::rethrow_exception(callerFailure(std::current_exception(), FailureForm::allAsAIException));
  }
}

QCoro::Task<QStringList> AnthropicClient::textBlocks(int64_t maxTokens, QList<ChatMessage> messages,
                                                     double temperature, CancelToken cancel) {
  auto keep = self();
  requireKey();
  lastFinishReason_.reset();
  try {
    const WholeReply reply = co_await sendWhole(anthropicTextBody(config_, maxTokens, messages, temperature), cancel);
    auto parsed = parseJson(reply.text().toUtf8());
    if (!parsed || !parsed->is_object()) throw std::runtime_error("FormatException: the reply is not a JSON object");
    const QString stop = jsonString(*parsed, {"stop_reason"});
    // Unlike parseReply, no default is put in: without a stop_reason the finish reason stays
    // unset.
    if (!stop.isEmpty()) lastFinishReason_ = normalizeStopReason(stop);
    // Blocks stay separate so that produceText can push them one by one; text joins them without a
    // separator, "Hel" and "lo" giving "Hello".
    QStringList pieces;
    if (auto content = parsed->find("content"); content != parsed->end() && content->is_array())
      for (const Json& block : *content)
        if (jsonString(block, {"type"}) == QLatin1String("text")) pieces.append(jsonString(block, {"text"}));
    co_return pieces;
  } catch (...) {
    std::rethrow_exception(callerFailure(std::current_exception(), FailureForm::allAsAIException));
  }
}

QCoro::Task<QString> AnthropicClient::text(int64_t maxTokens, QList<ChatMessage> messages, double temperature,
                                           CancelToken cancel) {
  auto keep = self();
  const QStringList pieces = co_await textBlocks(maxTokens, messages, temperature, cancel);
  co_return pieces.join(QString());
}

}  // namespace pnd
