/*
 * Sends chat requests to an OpenAI-style endpoint, streamed or whole, and hands back text,
 * reasoning, tool calls and usage. A request first runs the preflight hooks, which may replace
 * config_, then checks the key, builds its body from the config now in force and goes through
 * sendWithRetry, which may renew the account token and send once more. Streams feed an assembler
 * line by line; whole replies are parsed as JSON here. config_, lastUsage_, lastFinishReason_ and
 * currentCancelId_ belong to the client, not to one request, so overlapping requests can change
 * them for each other at a co_await.
 */
#include "ai/openai_compatible_client.h"
#include "core/json.h"

#include "ai/failure_mapping.h"
#include "ai/model_access_hooks.h"
#include "ai/request_building.h"

#include <stdexcept>

namespace pnd {

namespace {

// Thrown inside the try blocks of chatAs and text, this reaches the caller as an AIException
// through callerFailure.
[[noreturn]] void throwFormat(const char* what) {
  throw std::runtime_error(std::string("FormatException: ") + what);
}


// A text of the reply: "" when missing or null, the first of several keys
// that is present; another kind makes the reply unreadable.
QString textMember(const Json& obj, std::initializer_list<const char*> keys) {
  // The callback does not return, so a field of the wrong kind ends the parse instead of passing
  // for an empty text.
  return checkedString(obj, keys, [](const char*, JsonKind, bool) {
    throwFormat("a text field of the reply has the wrong kind");
  }).value_or(QString());
}

}  // namespace

OpenAiCompatibleClient::OpenAiCompatibleClient(EndpointConfig config, std::shared_ptr<const ModelAccess> access,
                                               QNetworkAccessManager* http, bool skip)
    : LlmClient(std::move(config), std::move(access), http), skipChannelResolution_(skip) {}

// The client has to be owned by a shared_ptr from the start, because self() relies on
// shared_from_this().
std::shared_ptr<OpenAiCompatibleClient> OpenAiCompatibleClient::create(EndpointConfig config,
                                                                       std::shared_ptr<const ModelAccess> access,
                                                                       QNetworkAccessManager* http, bool skip) {
  return std::shared_ptr<OpenAiCompatibleClient>(
      new OpenAiCompatibleClient(std::move(config), std::move(access), http, skip));
}

// The coroutines below keep this pointer in a local, so the client stays alive across their waits
// even if its last outside owner lets go.
std::shared_ptr<OpenAiCompatibleClient> OpenAiCompatibleClient::self() {
  return std::static_pointer_cast<OpenAiCompatibleClient>(shared_from_this());
}

bool OpenAiCompatibleClient::isRelay() const { return isRelayEndpoint(config_); }
bool OpenAiCompatibleClient::isFreeRelay() const { return freeChatUrl(config_).has_value(); }

QUrl OpenAiCompatibleClient::requestUrl() const {
  // The free chat address, when the config has one, takes precedence over the config's ordinary
  // chat address.
  if (auto free = freeChatUrl(config_)) return *free;
  return QUrl(chatUrl(config_));
}

// Both the key a request was sent with and the current one are listed, because a renewal in
// between makes them differ and an error text could quote either. Without a renewal the same key
// may appear twice, and an empty key is left out.
QStringList OpenAiCompatibleClient::secrets(const QString& keyUsed) const {
  QStringList s;
  if (!keyUsed.isEmpty()) s << keyUsed;
  if (config_.apiKey && !config_.apiKey->isEmpty()) s << *config_.apiKey;
  return s;
}

// Has to finish before the body, address or headers are built, since those are read from config_
// and the resolver may replace it as a whole. A resolver that returns nothing leaves the config as
// it was.
QCoro::Task<void> OpenAiCompatibleClient::runPreflightHooks() {
  auto keep = self();
  const ChannelResolver resolver = access().channelResolver;
  if (!resolver || skipChannelResolution_) co_return;
  std::optional<EndpointConfig> resolved = co_await resolver(config_);
  if (resolved) config_ = std::move(*resolved);
}

// Tells sendWithRetry whether a second send is worthwhile: true means config_ now holds a
// different key from the rejected one, or a freshly fetched one. Endpoints that are not a relay
// with a known channel kind are turned away at once, so an ordinary provider's 401 goes straight
// to the caller.
QCoro::Task<bool> OpenAiCompatibleClient::refreshTokenIfExpired(int status, QString body, QString keyUsed) {
  auto keep = self();
  if (!isRelayEndpoint(config_) || !channelKindOf(config_)) co_return false;
  // An expired login may also come as a code in the body under another status, so either sign is
  // enough.
  if (status != 401 && !isLoginExpiredCode(errorCodeOf(body))) co_return false;
  const QString current = config_.apiKey.value_or(QString());
  // If this request went out with key A and config_ holds B by now, B is tried without fetching
  // another token.
  if (!current.isEmpty() && current != keyUsed) co_return true;  // another request renewed it meanwhile
  const std::optional<QString> token = co_await access().fetchAccountAccessToken();
  // Without a usable token the old key stays in place and the first failure is the one reported.
  if (!token || token->isEmpty()) co_return false;
  config_ = config_.copyWith(*token);
  co_return true;
}

QCoro::Task<OpenAiCompatibleClient::Reply> OpenAiCompatibleClient::sendOnce(QByteArray body, bool streamed,
                                                                            std::optional<QString> cancelId,
                                                                            CancelToken token, QString purpose) {
  auto keep = self();
  // Address and headers are taken from config_ at each call, which is how the second send picks up
  // a renewed key although the body bytes are the same.
  auto ex = co_await postModelRequest(http(), access().credentials, config_, requestUrl(),
                                      openAiHeaders(config_, purpose, streamed, cancelId), body);
  Reply reply;
  // For a streamed reply the hook travels inside Reply, so a cancel aborts the exchange for as
  // long as the caller holds it. A whole reply has been read to its end here and needs the hook no
  // longer.
  reply.hook = std::make_shared<ExchangeCancelHook>(token, ex);
  if (streamed) {
    co_await awaitReplyHead(ex, access().limits);
    reply.exchange = std::move(ex);
  } else {
    reply.whole = co_await readWholeReply(ex, access().limits);
    reply.hook.reset();
  }
  co_return reply;
}

// Sends at most twice and returns only replies of HTTP 200, so its callers can go on to the body
// without looking at the status.
QCoro::Task<OpenAiCompatibleClient::Reply> OpenAiCompatibleClient::sendWithRetry(Json body, bool streamed,
                                                                                 std::optional<QString> cancelId,
                                                                                 CancelToken token,
                                                                                 QString purpose) {
  auto keep = self();
  const QByteArray bytes = dumpJson(body);
  // Taken before the first send, because config_ may hold another key by the time the failure is
  // examined.
  const QString keyUsed = config_.apiKey.value_or(QString());
  int status = 0;
  QString errorBody;
  {
    // The inner block releases the first reply, with its exchange and cancel hook, before a second
    // request goes out; only the status and error text outlive it.
    Reply first = co_await sendOnce(bytes, streamed, cancelId, token, purpose);
    status = first.status();
    if (status == 200) co_return first;
    if (streamed)
      errorBody = co_await readBody(first.exchange, access().limits);
    else
      errorBody = first.whole.text();
  }
  if (co_await refreshTokenIfExpired(status, errorBody, keyUsed)) {
    // Fetching a token can take a while, and a request cancelled meanwhile must not be sent again.
    if (token.isCancelled()) throw RequestCancelledError();
    Reply second = co_await sendOnce(bytes, streamed, cancelId, token, purpose);
    if (second.status() == 200) co_return second;
  }
  // The error describes the first attempt even if a second one was made: a 401 followed by a 500
  // is reported as the 401.
  throw providerFailure(config_, status, errorBody, secrets(keyUsed));
}

QCoro::Task<WholeReply> OpenAiCompatibleClient::sendPlainWithRetry(Json body, CancelToken token, QString purpose) {
  auto keep = self();
  const Reply reply = co_await sendWithRetry(std::move(body), false, std::nullopt, std::move(token), std::move(purpose));
  co_return reply.whole;
}

// False means that the producer has to return at once: either the sink was cancelled or the
// failure has already been delivered to it. The key is checked after the hooks because the
// resolved config may bring a different one. Failures pass through unmapped.
template <class T>
QCoro::Task<bool> OpenAiCompatibleClient::readyToStream(StreamSink<T> sink) {
  try {
    co_await runPreflightHooks();
    if (sink.cancelled()) co_return false;
    requireKey();
    co_return true;
  } catch (...) {
    failStream(sink, std::current_exception(), FailureForm::asIs);
  }
  co_return false;
}

QCoro::Task<OpenAiCompatibleClient::Reply> OpenAiCompatibleClient::openStream(Json body, CancelToken token,
                                                                              QString purpose) {
  auto keep = self();
  // Set before the request is sent, so that cancel() can already name the stream while its head is
  // awaited. The client remembers one id, that of the stream opened last.
  currentCancelId_ = isRelayEndpoint(config_) ? std::optional<QString>(newCancelId()) : std::nullopt;
  Reply reply = co_await sendWithRetry(std::move(body), true, currentCancelId_, token, purpose);
  // Reached only after HTTP 200, so a failed request does not count as use of this endpoint.
  access().reportClientUsed(config_.id);
  co_return reply;
}

// ---- streams ----

QCoro::Task<void> OpenAiCompatibleClient::produceChat(StreamSink<ChatStreamEvent> sink, int64_t maxTokens,
                                                      QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                                      double temperature) {
  // Copied before the first co_await, since purpose_ may be changed for another request while this
  // one is suspended.
  const QString purpose = purpose_;
  if (!co_await readyToStream(sink)) co_return;
  try {
    lastFinishReason_.reset();
    const Reply reply = co_await openStream(openAiChatBody(config_, maxTokens, messages, tools, temperature, true),
                                            sink.token(), purpose);
    OpenAiStreamAssembler assembler(
        [&sink](const StreamChunk& c) { sink.push(c); }, [this](const TokenUsage& u) { lastUsage_ = u; },
        secrets({}));
    const bool complete = co_await readStreamLines(
        reply.exchange, access().limits, [&assembler](QByteArrayView line) { assembler.handleLine(line); },
        [&sink] { return sink.cancelled(); });
    // A cancelled stream ends silently, with neither StreamDone nor finish().
    if (!complete || sink.cancelled()) co_return;
    // A connection that closes cleanly is not proof of a full answer; without the end marker the
    // pieces already pushed count as incomplete.
    if (!assembler.sawEnd()) throw interruptedStreamError(isFreeRelay());

    // The second request goes through chatAs with its own preflight and retry, and with this
    // stream's purpose and token. A time-out inside it arrives here already mapped to an
    // AIException, unlike one of the stream itself.
    if (assembler.isEmptyReply()) {
      // The stream said it was done but brought nothing: ask once more for
      // the whole reply.
      const ChatCompletion c = co_await chatAs(purpose, maxTokens, messages, tools, temperature, sink.token());
      if (sink.cancelled()) co_return;
      // Reasoning goes out ahead of the answer, marked by the true flag, so the listener gets
      // chunks here too before StreamDone.
      if (!c.reasoning.isEmpty()) sink.push(StreamChunk{c.reasoning, true});
      if (!c.content.isEmpty()) sink.push(StreamChunk{c.content, false});
      sink.push(StreamDone{c});
      sink.finish();
      co_return;
    }
    ChatCompletion completion = assembler.completion();
    // Stored before StreamDone is pushed, so a listener that asks for the finish reason on that
    // event finds this reply's value.
    lastFinishReason_ = completion.finishReason;
    sink.push(StreamDone{std::move(completion)});
    sink.finish();
  } catch (...) {
    // Time-outs keep their own type here, whereas produceText maps them as well.
    failStream(sink, std::current_exception(), FailureForm::keepTimeouts, isFreeRelay());
  }
}

QCoro::Task<void> OpenAiCompatibleClient::produceText(StreamSink<QString> sink, int64_t maxTokens,
                                                      QList<ChatMessage> messages, double temperature) {
  const QString purpose = purpose_;
  if (!co_await readyToStream(sink)) co_return;
  try {
    const Reply reply =
        co_await openStream(buildTextBody(config_, maxTokens, messages, temperature, true), sink.token(), purpose);
    // Cleared once the stream is open, so values of an earlier reply are not taken for this one's
    // if the stream names none.
    lastUsage_.reset();
    lastFinishReason_.reset();
    OpenAiTextStreamAssembler assembler([&sink](const QString& piece) { sink.push(piece); },
                                        [this](const TokenUsage& u) { lastUsage_ = u; },
                                        [this](const QString& f) { lastFinishReason_ = f; }, secrets({}));
    const bool complete = co_await readStreamLines(
        reply.exchange, access().limits, [&assembler](QByteArrayView line) { assembler.handleLine(line); },
        [&sink] { return sink.cancelled(); });
    if (!complete || sink.cancelled()) co_return;
    assembler.end();
    // An empty but properly ended text stream is accepted as it is; there is no second request as
    // in produceChat.
    if (!assembler.sawEnd()) throw interruptedStreamError(isFreeRelay());
    sink.finish();
  } catch (...) {
    failStream(sink, std::current_exception(), FailureForm::allAsAIException, isFreeRelay());
  }
}

// ---- whole replies ----

QCoro::Task<ChatCompletion> OpenAiCompatibleClient::chat(int64_t maxTokens, QList<ChatMessage> messages,
                                                         QList<ToolDefinition> tools, double temperature,
                                                         CancelToken cancel) {
  return chatAs(purpose_, maxTokens, std::move(messages), std::move(tools), temperature, std::move(cancel));
}

QCoro::Task<ChatCompletion> OpenAiCompatibleClient::chatAs(QString purpose, int64_t maxTokens,
                                                           QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                                           double temperature, CancelToken cancel) {
  auto keep = self();
  // The hooks and the key check stay outside the try, so their failures reach the caller
  // unchanged, while everything after them is mapped to an AIException.
  co_await runPreflightHooks();
  requireKey();
  try {
    const Json body = openAiChatBody(config_, maxTokens, messages, tools, temperature, false);
    lastFinishReason_.reset();
    const WholeReply reply = co_await sendPlainWithRetry(body, cancel, purpose);
    access().reportClientUsed(config_.id);
    // The body must be valid UTF-8 whatever its Content-Type says; text() below decodes by the
    // named charset instead.
    auto parsed = parseJson(strictUtf8(reply.body).toUtf8());
    if (!parsed || !parsed->is_object()) throwFormat("the reply is not a JSON object");
    const Json& root = *parsed;
    // Points into parsed, as do message and the tool calls, so parsed has to live until the
    // completion is filled.
    const Json* first = nullptr;
    if (const Json* choices = jsonMember(root, "choices")) {
      if (!choices->is_array()) throwFormat("choices is not a list");
      if (!choices->empty()) {
        first = &(*choices)[0];
        if (!first->is_object()) throwFormat("a choice is not an object");
      }
    }
    // A reply without choices is not an error: content stays empty and the finish reason falls
    // back to "stop".
    const Json* message = first ? jsonMember(*first, "message") : nullptr;
    if (message && !message->is_object()) throwFormat("message is not an object");
    ChatCompletion c;
    if (message) {
      c.content = textMember(*message, {"content"});
      c.reasoning = textMember(*message, {"reasoning_content", "reasoning"});
      if (const Json* calls = jsonMember(*message, "tool_calls")) {
        if (!calls->is_array()) throwFormat("tool_calls is not a list");
        for (const Json& call : *calls) {
          const Json* fn = jsonMember(call, "function");
          // A call without a function is skipped, and the other calls in the list are kept.
          if (!fn) continue;
          if (!fn->is_object()) throwFormat("function is not an object");
          QString args;
          // Arguments should be a string of JSON, but an object is accepted and written out as
          // text, so both forms end up the same. Missing or empty arguments become "{}", which
          // still parses as an object.
          if (const Json* a = jsonMember(*fn, "arguments"))
            args = a->is_string() ? QString::fromStdString(a->get<std::string>()) : QString::fromUtf8(dumpJson(*a));
          c.toolCalls.append(ToolCall{textMember(call, {"id"}), textMember(*fn, {"name"}),
                                      args.isEmpty() ? QStringLiteral("{}") : args});
        }
      }
    }
    c.finishReason = first && jsonMember(*first, "finish_reason") ? textMember(*first, {"finish_reason"})
                                                               : QStringLiteral("stop");
    // Covers a finish reason that is present but empty, so callers of this method always get a
    // non-empty one.
    if (c.finishReason.isEmpty()) c.finishReason = QStringLiteral("stop");
    c.usage = TokenUsage::fromReply(root);
    lastFinishReason_ = c.finishReason;
    lastUsage_ = c.usage;
    co_return c;
  } catch (...) {
    // A cancelled request still leaves as RequestCancelledError, which callerFailure does not map.
    std::rethrow_exception(callerFailure(std::current_exception(), FailureForm::allAsAIException, isFreeRelay()));
  }
}

QCoro::Task<QString> OpenAiCompatibleClient::text(int64_t maxTokens, QList<ChatMessage> messages, double temperature,
                                                  CancelToken cancel) {
  const QString purpose = purpose_;
  auto keep = self();
  co_await runPreflightHooks();
  requireKey();
  try {
    const Json body = buildTextBody(config_, maxTokens, messages, temperature, false);
    lastFinishReason_.reset();
    const WholeReply reply = co_await sendPlainWithRetry(body, cancel, purpose);
    access().reportClientUsed(config_.id);
    auto parsed = parseJson(reply.text().toUtf8());
    if (!parsed || !parsed->is_object()) throwFormat("the reply is not a JSON object");
    const Json& root = *parsed;
    lastUsage_ = TokenUsage::fromReply(root);
    const Json* first = nullptr;
    if (const Json* choices = jsonMember(root, "choices")) {
      if (!choices->is_array()) throwFormat("choices is not a list");
      if (!choices->empty()) first = &(*choices)[0];
    }
    // Cleared again because another request on this client may have set it during the wait; a
    // reply without a finish reason then leaves it unset instead of "stop".
    lastFinishReason_.reset();
    if (first && jsonMember(*first, "finish_reason")) lastFinishReason_ = textMember(*first, {"finish_reason"});
    const Json* message = first ? jsonMember(*first, "message") : nullptr;
    QString content, reasoning;
    if (message) {
      content = textMember(*message, {"content"});
      reasoning = textMember(*message, {"reasoning", "reasoning_content"});
    }
    if (!content.isEmpty()) co_return content;
    // Reasoning stands in only when there is no content: an empty content with reasoning "abc"
    // returns "<think>abc</think>". With neither, the result is an empty string and not a failure.
    if (!reasoning.isEmpty()) co_return QStringLiteral("<think>") + reasoning + QStringLiteral("</think>");
    co_return QString();
  } catch (...) {
    std::rethrow_exception(callerFailure(std::current_exception(), FailureForm::allAsAIException, isFreeRelay()));
  }
}

// ---- cancel notice ----

QCoro::Task<void> OpenAiCompatibleClient::cancel(int64_t outputChars) {
  auto keep = self();
  const auto url = cancelUrl(config_);
  // Nothing is sent when no id is set, which is the case before the first stream, after one to an
  // endpoint that is not a relay, or once the id has been used.
  if (!currentCancelId_ || !url) co_return;
  const QString id = *currentCancelId_;
  // Given up before the first wait, so a second cancel() arriving meanwhile returns early and the
  // notice goes out once per id.
  currentCancelId_.reset();
  try {
    Json body = Json::object();
    body["cancelId"] = toStd(id);
    // A negative count is sent as 0.
    body["outputChars"] = std::max<int64_t>(outputChars, 0);
    auto ex = co_await postModelRequest(http(), access().credentials, config_, *url,
                                        openAiHeaders(config_, purpose_, false, std::nullopt, false), dumpJson(body));
    // Whatever happens to the notice (a refused credential included), the
    // caller has already stopped.
    co_await ex->waitForFinished(access().limits.cancel);
  } catch (...) {
  }
}

}  // namespace pnd
