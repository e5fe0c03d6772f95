#include "ai/openai_compatible_client.h"

#include "ai/ai_exception.h"
#include "ai/endpoint_security.h"
#include "ai/failure_mapping.h"
#include "ai/model_access_hooks.h"
#include "ai/provider_redaction.h"
#include "ai/stream_parsing.h"
#include "core/log.h"

#include <QUtf8StringView>
#include <stdexcept>

namespace pnd {

// ---- shared exchange steps ----

namespace {

QString secondsText(std::chrono::milliseconds d) {
  const auto ms = d.count();
  return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'g', 3);
}

// Aborts the exchange when the token is cancelled, for as long as it lives.
class ExchangeCancelHook {
 public:
  ExchangeCancelHook(const CancelToken& token, const std::shared_ptr<HttpExchange>& ex)
      : guard_(token, [weak = std::weak_ptr<HttpExchange>(ex)] {
          if (auto s = weak.lock()) s->cancel();
        }) {}

 private:
  CancelHookGuard guard_;
};

[[noreturn]] void throwFormat(const char* what) {
  throw std::runtime_error(std::string("FormatException: ") + what);
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

QString textMember(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v) return {};
  if (!v->is_string()) throwFormat("a text field of the reply has the wrong kind");
  return QString::fromStdString(v->get<std::string>());
}

void logProviderFailure(const EndpointConfig& config, int status, const QString& body, const QStringList& secrets) {
  logLine(QStringLiteral("[ai] "),
          QStringLiteral("模型接口（") + config.id + QStringLiteral("）返回 HTTP ") + QString::number(status),
          redactProviderText(body, secrets));
}

}  // namespace

QString strictUtf8(const QByteArray& body) {
  if (!QUtf8StringView(body).isValidUtf8()) throwFormat("the reply body is not UTF-8");
  return QString::fromUtf8(body);
}

QCoro::Task<void> awaitReplyHead(std::shared_ptr<HttpExchange> ex) {
  const auto limit = modelTimeouts().head;
  const auto w = co_await ex->waitForHead(limit);
  if (w == HttpExchange::Wait::cancelled) throw RequestCancelledError();
  if (w == HttpExchange::Wait::timedOut) throw ModelTimeoutError(QStringLiteral("连接超时"), limit);
  if (ex->status() == 0) {
    // Ended without any reply: wait for the failure to be reported.
    if (!ex->isFinished()) {
      const auto w2 = co_await ex->waitForFinished(limit);
      if (w2 == HttpExchange::Wait::cancelled) throw RequestCancelledError();
      if (w2 == HttpExchange::Wait::timedOut) throw ModelTimeoutError(QStringLiteral("连接超时"), limit);
    }
    if (ex->status() == 0)
      throw std::runtime_error(ex->transportError().value_or(QStringLiteral("network error: no reply")).toStdString());
  }
}

QCoro::Task<QByteArray> readWholeBody(std::shared_ptr<HttpExchange> ex) {
  QByteArray body;
  const auto limit = modelTimeouts().idle;
  while (true) {
    body += ex->readAvailable();
    if (ex->atEnd()) break;
    const auto w = co_await ex->waitForData(limit);
    if (w == HttpExchange::Wait::cancelled) throw RequestCancelledError();
    if (w == HttpExchange::Wait::timedOut) break;  // an error body that stalls: what arrived is enough
  }
  co_return body;
}

QCoro::Task<void> awaitWholeReply(std::shared_ptr<HttpExchange> ex) {
  const auto limit = modelTimeouts().plain;
  const auto w = co_await ex->waitForFinished(limit);
  if (w == HttpExchange::Wait::cancelled) throw RequestCancelledError();
  if (w == HttpExchange::Wait::timedOut)
    throw ModelTimeoutError(QStringLiteral("等模型整段回复超过 ") + secondsText(limit) + QStringLiteral(" 秒"), limit);
  if (ex->status() == 0)
    throw std::runtime_error(ex->transportError().value_or(QStringLiteral("network error: no reply")).toStdString());
}

QCoro::Task<bool> readStreamLines(std::shared_ptr<HttpExchange> ex, std::function<void(QByteArrayView)> onLine,
                                  std::function<bool()> stopped) {
  SseLineFramer framer;
  const auto limit = modelTimeouts().idle;
  while (true) {
    const QByteArray bytes = ex->readAvailable();
    if (!bytes.isEmpty()) {
      framer.feed(bytes, onLine);
      if (stopped()) co_return false;
      continue;
    }
    if (ex->atEnd()) break;
    const auto w = co_await ex->waitForData(limit);
    if (w == HttpExchange::Wait::cancelled || stopped()) co_return false;
    if (w == HttpExchange::Wait::timedOut)
      throw ModelTimeoutError(QStringLiteral("流式输出中断 ") + secondsText(limit) + QStringLiteral(" 秒"), limit);
  }
  if (auto err = ex->transportError()) throw std::runtime_error(err->toStdString());
  framer.finish();
  co_return true;
}

AIException interruptedStreamError(bool freeChannel) {
  return AIException(AIExceptionType::networkError,
                     QStringLiteral("模型的回复中途断开了，没有收到结束标记，这次回复不完整。可以直接重试。"), true,
                     std::nullopt, freeChannel);
}

// ---- the client ----

OpenAiCompatibleClient::OpenAiCompatibleClient(EndpointConfig config, QNetworkAccessManager* http, bool skip)
    : LlmClient(std::move(config), http), skipChannelResolution_(skip) {}

std::shared_ptr<OpenAiCompatibleClient> OpenAiCompatibleClient::create(EndpointConfig config,
                                                                       QNetworkAccessManager* http, bool skip) {
  return std::shared_ptr<OpenAiCompatibleClient>(new OpenAiCompatibleClient(std::move(config), http, skip));
}

std::shared_ptr<OpenAiCompatibleClient> OpenAiCompatibleClient::self() {
  return std::static_pointer_cast<OpenAiCompatibleClient>(shared_from_this());
}

bool OpenAiCompatibleClient::isRelay() const { return isRelayEndpoint(config_); }
bool OpenAiCompatibleClient::isFreeRelay() const { return freeChatUrl(config_).has_value(); }

QUrl OpenAiCompatibleClient::requestUrl() const {
  if (auto free = freeChatUrl(config_)) return *free;
  return QUrl(chatUrl(config_));
}

QStringList OpenAiCompatibleClient::secrets(const QString& keyUsed) const {
  QStringList s;
  if (!keyUsed.isEmpty()) s << keyUsed;
  if (config_.apiKey && !config_.apiKey->isEmpty()) s << *config_.apiKey;
  return s;
}

QCoro::Task<void> OpenAiCompatibleClient::runPreflightHooks() {
  auto keep = self();
  const ChannelResolver resolver = channelResolver();
  if (!resolver || skipChannelResolution_) co_return;
  std::optional<EndpointConfig> resolved = co_await resolver(config_);
  if (resolved) config_ = std::move(*resolved);
}

QCoro::Task<bool> OpenAiCompatibleClient::refreshTokenIfExpired(int status, QString body, QString keyUsed) {
  auto keep = self();
  if (!isRelayEndpoint(config_) || !channelKindOf(config_)) co_return false;
  if (status != 401 && !isLoginExpiredCode(errorCodeOf(body))) co_return false;
  const QString current = config_.apiKey.value_or(QString());
  if (!current.isEmpty() && current != keyUsed) co_return true;  // another request renewed it meanwhile
  const std::optional<QString> token = co_await fetchAccountAccessToken();
  if (!token || token->isEmpty()) co_return false;
  config_ = config_.copyWith(*token);
  co_return true;
}

std::shared_ptr<HttpExchange> OpenAiCompatibleClient::postNow(const QByteArray& body, bool streamed,
                                                              const std::optional<QString>& cancelId) {
  const QUrl url = requestUrl();
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
    throw std::runtime_error("FormatException: the endpoint address does not parse");
  if (auto refusal = credentialRefusal(config_, url)) throw *refusal;
  return HttpExchange::post(http(), url, openAiHeaders(config_, purpose_, streamed, cancelId), body);
}

QCoro::Task<std::shared_ptr<HttpExchange>> OpenAiCompatibleClient::sendWithRetry(Json body,
                                                                                 std::optional<QString> cancelId,
                                                                                 CancelToken token) {
  auto keep = self();
  const QByteArray bytes = dumpJson(body);
  const QString keyUsed = config_.apiKey.value_or(QString());
  auto first = postNow(bytes, true, cancelId);
  std::optional<ExchangeCancelHook> hook1(std::in_place, token, first);
  co_await awaitReplyHead(first);
  const int status = first->status();
  if (status == 200) co_return first;
  const QString errorBody = QString::fromUtf8(co_await readWholeBody(first));
  hook1.reset();
  first.reset();
  if (co_await refreshTokenIfExpired(status, errorBody, keyUsed)) {
    if (token.isCancelled()) throw RequestCancelledError();
    auto second = postNow(bytes, true, cancelId);
    ExchangeCancelHook hook2(token, second);
    co_await awaitReplyHead(second);
    if (second->status() == 200) co_return second;
  }
  logProviderFailure(config_, status, errorBody, secrets(keyUsed));
  throw aiExceptionFromResponse(status, errorBody, secrets(keyUsed));
}

QCoro::Task<OpenAiCompatibleClient::PlainReply> OpenAiCompatibleClient::sendPlainWithRetry(Json body,
                                                                                          CancelToken token) {
  auto keep = self();
  const QByteArray bytes = dumpJson(body);
  const QString keyUsed = config_.apiKey.value_or(QString());
  PlainReply reply;
  {
    auto ex = postNow(bytes, false, std::nullopt);
    ExchangeCancelHook hook(token, ex);
    co_await awaitWholeReply(ex);
    reply = PlainReply{ex->status(), ex->readAvailable(), ex->contentType()};
  }
  if (reply.status == 200) co_return reply;
  const QString errorBody = decodeByCharset(reply.body, reply.contentType);
  if (co_await refreshTokenIfExpired(reply.status, errorBody, keyUsed)) {
    if (token.isCancelled()) throw RequestCancelledError();
    auto ex = postNow(bytes, false, std::nullopt);
    ExchangeCancelHook hook(token, ex);
    co_await awaitWholeReply(ex);
    if (ex->status() == 200) co_return PlainReply{200, ex->readAvailable(), ex->contentType()};
  }
  co_return reply;
}

// ---- streamChat ----

ChatStream OpenAiCompatibleClient::streamChat(int64_t maxTokens, QList<ChatMessage> messages,
                                              QList<ToolDefinition> tools, double temperature) {
  auto me = self();
  return ChatStream([me, maxTokens, messages = std::move(messages), tools = std::move(tools),
                     temperature](StreamSink<ChatStreamEvent> sink) {
    runStreamChat(me, sink, maxTokens, messages, tools, temperature);
  });
}

QCoro::Task<void> OpenAiCompatibleClient::runStreamChat(std::shared_ptr<OpenAiCompatibleClient> self,
                                                        StreamSink<ChatStreamEvent> sink, int64_t maxTokens,
                                                        QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                                        double temperature) {
  try {
    co_await self->runPreflightHooks();
    if (sink.cancelled()) co_return;
    self->requireKey();
  } catch (...) {
    sink.fail(std::current_exception());
    co_return;
  }
  try {
    const Json body = openAiChatBody(self->config_, maxTokens, messages, tools, temperature, true);
    self->lastFinishReason_.reset();
    self->currentCancelId_ = isRelayEndpoint(self->config_) ? std::optional<QString>(newCancelId()) : std::nullopt;
    auto ex = co_await self->sendWithRetry(body, self->currentCancelId_, sink.token());
    ExchangeCancelHook hook(sink.token(), ex);
    reportClientUsed(self->config_.id);

    OpenAiStreamAssembler assembler(
        [&sink](const StreamChunk& c) { sink.push(c); },
        [&self](const TokenUsage& u) { self->lastUsage_ = u; }, self->secrets({}));
    const bool complete = co_await readStreamLines(
        ex, [&assembler](QByteArrayView line) { assembler.handleLine(line); }, [&sink] { return sink.cancelled(); });
    if (!complete || sink.cancelled()) co_return;
    if (!assembler.sawEnd()) throw interruptedStreamError(self->isFreeRelay());

    if (assembler.isEmptyReply()) {
      // The stream said it was done but brought nothing: ask once more for
      // the whole reply.
      const ChatCompletion c = co_await self->chat(maxTokens, messages, tools, temperature, sink.token());
      if (sink.cancelled()) co_return;
      if (!c.reasoning.isEmpty()) sink.push(StreamChunk{c.reasoning, true});
      if (!c.content.isEmpty()) sink.push(StreamChunk{c.content, false});
      sink.push(StreamDone{c});
      sink.finish();
      co_return;
    }
    ChatCompletion completion = assembler.completion();
    self->lastFinishReason_ = completion.finishReason;
    sink.push(StreamDone{std::move(completion)});
    sink.finish();
  } catch (const RequestCancelledError&) {
  } catch (const AIException&) {
    sink.fail(std::current_exception());
  } catch (const ModelTimeoutError&) {
    sink.fail(std::current_exception());
  } catch (...) {
    sink.fail(std::make_exception_ptr(toAIException(std::current_exception(), self->isFreeRelay())));
  }
}

// ---- streamText ----

TextStream OpenAiCompatibleClient::streamText(int64_t maxTokens, QList<ChatMessage> messages, double temperature) {
  auto me = self();
  return TextStream([me, maxTokens, messages = std::move(messages), temperature](StreamSink<QString> sink) {
    runStreamText(me, sink, maxTokens, messages, temperature);
  });
}

QCoro::Task<void> OpenAiCompatibleClient::runStreamText(std::shared_ptr<OpenAiCompatibleClient> self,
                                                        StreamSink<QString> sink, int64_t maxTokens,
                                                        QList<ChatMessage> messages, double temperature) {
  try {
    co_await self->runPreflightHooks();
    if (sink.cancelled()) co_return;
    self->requireKey();
  } catch (...) {
    sink.fail(std::current_exception());
    co_return;
  }
  try {
    const Json body = openAiTextBody(self->config_, maxTokens, messages, temperature, true);
    self->currentCancelId_ = isRelayEndpoint(self->config_) ? std::optional<QString>(newCancelId()) : std::nullopt;
    auto ex = co_await self->sendWithRetry(body, self->currentCancelId_, sink.token());
    ExchangeCancelHook hook(sink.token(), ex);
    reportClientUsed(self->config_.id);
    self->lastUsage_.reset();
    self->lastFinishReason_.reset();
    OpenAiTextStreamAssembler assembler([&sink](const QString& piece) { sink.push(piece); },
                                        [&self](const TokenUsage& u) { self->lastUsage_ = u; },
                                        [&self](const QString& f) { self->lastFinishReason_ = f; }, self->secrets({}));
    const bool complete = co_await readStreamLines(
        ex, [&assembler](QByteArrayView line) { assembler.handleLine(line); }, [&sink] { return sink.cancelled(); });
    if (!complete || sink.cancelled()) co_return;
    assembler.end();
    if (!assembler.sawEnd()) throw interruptedStreamError(self->isFreeRelay());
    sink.finish();
  } catch (const RequestCancelledError&) {
  } catch (const AIException&) {
    sink.fail(std::current_exception());
  } catch (...) {
    sink.fail(std::make_exception_ptr(toAIException(std::current_exception(), self->isFreeRelay())));
  }
}

// ---- whole replies ----

QCoro::Task<ChatCompletion> OpenAiCompatibleClient::chat(int64_t maxTokens, QList<ChatMessage> messages,
                                                         QList<ToolDefinition> tools, double temperature,
                                                         CancelToken cancel) {
  auto keep = self();
  co_await runPreflightHooks();
  requireKey();
  try {
    const Json body = openAiChatBody(config_, maxTokens, messages, tools, temperature, false);
    lastFinishReason_.reset();
    const PlainReply reply = co_await sendPlainWithRetry(body, cancel);
    if (reply.status != 200) {
      const QString text = decodeByCharset(reply.body, reply.contentType);
      logProviderFailure(config_, reply.status, text, secrets({}));
      throw aiExceptionFromResponse(reply.status, text, secrets({}));
    }
    reportClientUsed(config_.id);
    auto parsed = parseJson(strictUtf8(reply.body).toUtf8());
    if (!parsed || !parsed->is_object()) throwFormat("the reply is not a JSON object");
    const Json& root = *parsed;
    const Json* first = nullptr;
    if (const Json* choices = member(root, "choices")) {
      if (!choices->is_array()) throwFormat("choices is not a list");
      if (!choices->empty()) {
        first = &(*choices)[0];
        if (!first->is_object()) throwFormat("a choice is not an object");
      }
    }
    const Json* message = first ? member(*first, "message") : nullptr;
    if (message && !message->is_object()) throwFormat("message is not an object");
    ChatCompletion c;
    if (message) {
      c.content = textMember(*message, "content");
      c.reasoning = member(*message, "reasoning_content") ? textMember(*message, "reasoning_content")
                                                          : textMember(*message, "reasoning");
      if (const Json* calls = member(*message, "tool_calls")) {
        if (!calls->is_array()) throwFormat("tool_calls is not a list");
        for (const Json& call : *calls) {
          const Json* fn = member(call, "function");
          if (!fn) continue;
          if (!fn->is_object()) throwFormat("function is not an object");
          QString args;
          if (const Json* a = member(*fn, "arguments"))
            args = a->is_string() ? QString::fromStdString(a->get<std::string>()) : QString::fromUtf8(dumpJson(*a));
          c.toolCalls.append(ToolCall{textMember(call, "id"), textMember(*fn, "name"),
                                      args.isEmpty() ? QStringLiteral("{}") : args});
        }
      }
    }
    c.finishReason = first && member(*first, "finish_reason") ? textMember(*first, "finish_reason")
                                                               : QStringLiteral("stop");
    if (c.finishReason.isEmpty()) c.finishReason = QStringLiteral("stop");
    c.usage = TokenUsage::fromReply(root);
    lastFinishReason_ = c.finishReason;
    lastUsage_ = c.usage;
    co_return c;
  } catch (const AIException&) {
    throw;
  } catch (const RequestCancelledError&) {
    throw;
  } catch (...) {
    throw toAIException(std::current_exception(), isFreeRelay());
  }
}

QCoro::Task<QString> OpenAiCompatibleClient::text(int64_t maxTokens, QList<ChatMessage> messages, double temperature,
                                                  CancelToken cancel) {
  auto keep = self();
  co_await runPreflightHooks();
  requireKey();
  try {
    const Json body = openAiTextBody(config_, maxTokens, messages, temperature, false);
    lastFinishReason_.reset();
    const PlainReply reply = co_await sendPlainWithRetry(body, cancel);
    const QString decoded = decodeByCharset(reply.body, reply.contentType);
    if (reply.status != 200) {
      logProviderFailure(config_, reply.status, decoded, secrets({}));
      throw aiExceptionFromResponse(reply.status, decoded, secrets({}));
    }
    reportClientUsed(config_.id);
    auto parsed = parseJson(decoded.toUtf8());
    if (!parsed || !parsed->is_object()) throwFormat("the reply is not a JSON object");
    const Json& root = *parsed;
    lastUsage_ = TokenUsage::fromReply(root);
    const Json* first = nullptr;
    if (const Json* choices = member(root, "choices")) {
      if (!choices->is_array()) throwFormat("choices is not a list");
      if (!choices->empty()) first = &(*choices)[0];
    }
    lastFinishReason_.reset();
    if (first && member(*first, "finish_reason")) lastFinishReason_ = textMember(*first, "finish_reason");
    const Json* message = first ? member(*first, "message") : nullptr;
    QString content, reasoning;
    if (message) {
      content = textMember(*message, "content");
      reasoning = member(*message, "reasoning") ? textMember(*message, "reasoning")
                                                : textMember(*message, "reasoning_content");
    }
    if (!content.isEmpty()) co_return content;
    if (!reasoning.isEmpty()) co_return QStringLiteral("<think>") + reasoning + QStringLiteral("</think>");
    co_return QString();
  } catch (const AIException&) {
    throw;
  } catch (const RequestCancelledError&) {
    throw;
  } catch (...) {
    throw toAIException(std::current_exception(), isFreeRelay());
  }
}

// ---- cancel notice ----

QCoro::Task<void> OpenAiCompatibleClient::cancel(int64_t outputChars) {
  auto keep = self();
  const auto url = cancelUrl(config_);
  if (!currentCancelId_ || !url) co_return;
  const QString id = *currentCancelId_;
  currentCancelId_.reset();
  try {
    if (credentialRefusal(config_, *url)) co_return;
    Json body = Json::object();
    body["cancelId"] = toStd(id);
    body["outputChars"] = std::max<int64_t>(outputChars, 0);
    auto ex = HttpExchange::post(http(), *url, openAiHeaders(config_, purpose_, false, std::nullopt, false),
                                 dumpJson(body));
    // Whatever happens to the notice, the caller has already stopped.
    co_await ex->waitForFinished(modelTimeouts().cancel);
  } catch (...) {
  }
}

}  // namespace pnd
