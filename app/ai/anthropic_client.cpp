#include "ai/anthropic_client.h"

#include "ai/ai_exception.h"
#include "ai/endpoint_security.h"
#include "ai/failure_mapping.h"
#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"
#include "ai/provider_redaction.h"
#include "ai/stream_parsing.h"
#include "core/log.h"

#include <stdexcept>

namespace pnd {
namespace {

class ExchangeCancelHook {
 public:
  ExchangeCancelHook(const CancelToken& token, const std::shared_ptr<HttpExchange>& ex)
      : guard_(token, [weak = std::weak_ptr<HttpExchange>(ex)] {
          if (auto s = weak.lock()) s->cancel();
        }) {}

 private:
  CancelHookGuard guard_;
};

QString looseText(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

AnthropicClient::AnthropicClient(EndpointConfig config, QNetworkAccessManager* http)
    : LlmClient(std::move(config), http) {}

std::shared_ptr<AnthropicClient> AnthropicClient::create(EndpointConfig config, QNetworkAccessManager* http) {
  return std::shared_ptr<AnthropicClient>(new AnthropicClient(std::move(config), http));
}

std::shared_ptr<AnthropicClient> AnthropicClient::self() {
  return std::static_pointer_cast<AnthropicClient>(shared_from_this());
}

QStringList AnthropicClient::secrets() const {
  QStringList s;
  if (config_.apiKey && !config_.apiKey->isEmpty()) s << *config_.apiKey;
  return s;
}

std::shared_ptr<HttpExchange> AnthropicClient::postNow(const Json& body, bool streamed) {
  const QUrl url(chatUrl(config_));
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
    throw std::runtime_error("FormatException: the endpoint address does not parse");
  if (auto refusal = credentialRefusal(config_, url)) throw *refusal;
  return HttpExchange::post(http(), url, anthropicHeaders(config_, streamed), dumpJson(body));
}

ChatCompletion AnthropicClient::parseReply(const Json& reply) {
  AnthropicStreamState state;
  int toolIndex = 0;
  if (auto content = reply.find("content"); content != reply.end() && content->is_array()) {
    for (const Json& block : *content) {
      if (!block.is_object()) continue;
      const QString type = looseText(block, "type");
      if (type == QLatin1String("text")) {
        state.text += looseText(block, "text");
      } else if (type == QLatin1String("thinking")) {
        state.thinking += looseText(block, "thinking");
      } else if (type == QLatin1String("tool_use")) {
        auto input = block.find("input");
        const Json args = input != block.end() && !input->is_null() ? *input : Json::object();
        state.blocks[toolIndex] = ToolUseBlock{looseText(block, "id"), looseText(block, "name"),
                                               QString::fromUtf8(dumpJson(args))};
        ++toolIndex;
      }
    }
  }
  const QString stop = looseText(reply, "stop_reason");
  state.stopReason = stop.isEmpty() ? QStringLiteral("stop") : stop;
  if (state.stopReason == QLatin1String("tool_use")) state.stopReason = QStringLiteral("tool_calls");
  if (auto u = reply.find("usage"); u != reply.end()) state.usage = TokenUsage::fromAnthropic(*u);
  return state.toCompletion();
}

// ---- streamChat ----

ChatStream AnthropicClient::streamChat(int64_t maxTokens, QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                       double temperature) {
  auto me = self();
  return ChatStream([me, maxTokens, messages = std::move(messages), tools = std::move(tools),
                     temperature](StreamSink<ChatStreamEvent> sink) {
    runStreamChat(me, sink, maxTokens, messages, tools, temperature);
  });
}

QCoro::Task<void> AnthropicClient::runStreamChat(std::shared_ptr<AnthropicClient> self,
                                                 StreamSink<ChatStreamEvent> sink, int64_t maxTokens,
                                                 QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                                 double temperature) {
  try {
    self->requireKey();
    self->lastFinishReason_.reset();
    AnthropicStreamState state(self->secrets());
    auto ex = self->postNow(anthropicBody(self->config_, maxTokens, messages, tools, temperature, true), true);
    ExchangeCancelHook hook(sink.token(), ex);
    co_await awaitReplyHead(ex);
    if (ex->status() != 200) {
      const QString body = QString::fromUtf8(co_await readWholeBody(ex));
      logLine(QStringLiteral("[ai] "),
              QStringLiteral("模型接口（") + self->config_.id + QStringLiteral("）返回 HTTP ") +
                  QString::number(ex->status()),
              redactProviderText(body, self->secrets()));
      throw aiExceptionFromResponse(ex->status(), body, self->secrets());
    }
    const bool complete = co_await readStreamLines(
        ex,
        [&state, &sink](QByteArrayView line) {
          if (auto chunk = state.parseEvent(line)) sink.push(std::move(*chunk));
        },
        [&sink] { return sink.cancelled(); });
    if (!complete || sink.cancelled()) co_return;
    if (!state.sawStop()) throw interruptedStreamError(false);
    ChatCompletion c = state.toCompletion();
    self->lastUsage_ = c.usage;
    self->lastFinishReason_ = normalizeStopReason(c.finishReason);
    sink.push(StreamDone{std::move(c)});
    sink.finish();
  } catch (const RequestCancelledError&) {
  } catch (const AIException&) {
    sink.fail(std::current_exception());
  } catch (const ModelTimeoutError&) {
    sink.fail(std::current_exception());
  } catch (...) {
    sink.fail(std::make_exception_ptr(toAIException(std::current_exception(), false)));
  }
}

// ---- whole replies ----

QCoro::Task<ChatCompletion> AnthropicClient::chat(int64_t maxTokens, QList<ChatMessage> messages,
                                                  QList<ToolDefinition> tools, double, CancelToken cancel) {
  auto keep = self();
  requireKey();
  lastFinishReason_.reset();
  try {
    auto ex = postNow(anthropicBody(config_, maxTokens, messages, tools, 0.2, false), false);
    ExchangeCancelHook hook(cancel, ex);
    co_await awaitWholeReply(ex);
    const QByteArray bytes = ex->readAvailable();
    if (ex->status() != 200) {
      const QString body = decodeByCharset(bytes, ex->contentType());
      logLine(QStringLiteral("[ai] "),
              QStringLiteral("模型接口（") + config_.id + QStringLiteral("）返回 HTTP ") + QString::number(ex->status()),
              redactProviderText(body, secrets()));
      throw aiExceptionFromResponse(ex->status(), body, secrets());
    }
    auto parsed = parseJson(strictUtf8(bytes).toUtf8());
    if (!parsed || !parsed->is_object()) throw std::runtime_error("FormatException: the reply is not a JSON object");
    ChatCompletion c = parseReply(*parsed);
    lastUsage_ = c.usage;
    lastFinishReason_ = normalizeStopReason(c.finishReason);
    co_return c;
  } catch (const AIException&) {
    throw;
  } catch (const RequestCancelledError&) {
    throw;
  } catch (...) {
    throw toAIException(std::current_exception(), false);
  }
}

QCoro::Task<QStringList> AnthropicClient::textBlocks(int64_t maxTokens, QList<ChatMessage> messages,
                                                     double temperature, CancelToken cancel) {
  auto keep = self();
  requireKey();
  lastFinishReason_.reset();
  try {
    auto ex = postNow(anthropicTextBody(config_, maxTokens, messages, temperature), false);
    ExchangeCancelHook hook(cancel, ex);
    co_await awaitWholeReply(ex);
    const QString body = decodeByCharset(ex->readAvailable(), ex->contentType());
    if (ex->status() != 200) {
      logLine(QStringLiteral("[ai] "),
              QStringLiteral("模型接口（") + config_.id + QStringLiteral("）返回 HTTP ") + QString::number(ex->status()),
              redactProviderText(body, secrets()));
      throw aiExceptionFromResponse(ex->status(), body, secrets());
    }
    auto parsed = parseJson(body.toUtf8());
    if (!parsed || !parsed->is_object()) throw std::runtime_error("FormatException: the reply is not a JSON object");
    const QString stop = looseText(*parsed, "stop_reason");
    if (!stop.isEmpty()) lastFinishReason_ = normalizeStopReason(stop);
    QStringList pieces;
    if (auto content = parsed->find("content"); content != parsed->end() && content->is_array())
      for (const Json& block : *content)
        if (looseText(block, "type") == QLatin1String("text")) pieces.append(looseText(block, "text"));
    co_return pieces;
  } catch (const AIException&) {
    throw;
  } catch (const RequestCancelledError&) {
    throw;
  } catch (...) {
    throw toAIException(std::current_exception(), false);
  }
}

TextStream AnthropicClient::streamText(int64_t maxTokens, QList<ChatMessage> messages, double temperature) {
  auto me = self();
  return TextStream([me, maxTokens, messages = std::move(messages), temperature](StreamSink<QString> sink) {
    runStreamText(me, sink, maxTokens, messages, temperature);
  });
}

QCoro::Task<void> AnthropicClient::runStreamText(std::shared_ptr<AnthropicClient> self, StreamSink<QString> sink,
                                                 int64_t maxTokens, QList<ChatMessage> messages, double temperature) {
  try {
    const QStringList pieces = co_await self->textBlocks(maxTokens, messages, temperature, sink.token());
    for (const QString& p : pieces) {
      if (sink.cancelled()) co_return;
      sink.push(p);
    }
    sink.finish();
  } catch (const RequestCancelledError&) {
  } catch (...) {
    sink.fail(std::current_exception());
  }
}

QCoro::Task<QString> AnthropicClient::text(int64_t maxTokens, QList<ChatMessage> messages, double temperature,
                                           CancelToken cancel) {
  auto keep = self();
  const QStringList pieces = co_await textBlocks(maxTokens, messages, temperature, cancel);
  co_return pieces.join(QString());
}

}  // namespace pnd
