#pragma once

#include "ai/ai_exception.h"
#include "ai/http_exchange.h"
#include "ai/llm_client.h"

#include <QUrl>

namespace pnd {

// Endpoints of protocol openai: the maker's relay channels and custom
// OpenAI-compatible endpoints.
class OpenAiCompatibleClient : public LlmClient {
 public:
  static std::shared_ptr<OpenAiCompatibleClient> create(EndpointConfig config, QNetworkAccessManager* http = nullptr,
                                                        bool skipChannelResolution = false);

  ChatStream streamChat(int64_t maxTokens, QList<ChatMessage> messages, QList<ToolDefinition> tools,
                        double temperature) override;
  QCoro::Task<ChatCompletion> chat(int64_t maxTokens, QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                   double temperature, CancelToken cancel = {}) override;
  TextStream streamText(int64_t maxTokens, QList<ChatMessage> messages, double temperature = 0.7) override;
  QCoro::Task<QString> text(int64_t maxTokens, QList<ChatMessage> messages, double temperature = 0.7,
                            CancelToken cancel = {}) override;
  QCoro::Task<void> cancel(int64_t outputChars) override;

  bool isRelay() const override;
  bool isFreeRelay() const;
  bool skipsChannelResolution() const { return skipChannelResolution_; }
  QUrl requestUrl() const;
  const std::optional<QString>& currentCancelId() const { return currentCancelId_; }

  // The channel pre-flight (when a resolver is installed and not skipped).
  QCoro::Task<void> runPreflightHooks();
  // Whether a failed reply of a maker channel should be sent again with a
  // fresh account token (which then is in the config).
  QCoro::Task<bool> refreshTokenIfExpired(int status, QString body, QString keyUsed);

 private:
  OpenAiCompatibleClient(EndpointConfig config, QNetworkAccessManager* http, bool skip);
  std::shared_ptr<OpenAiCompatibleClient> self();

  struct PlainReply {
    int status = 0;
    QByteArray body;
    QString contentType;
  };
  // A streamed POST whose final reply is HTTP 200 (else it throws).
  QCoro::Task<std::shared_ptr<HttpExchange>> sendWithRetry(Json body, std::optional<QString> cancelId,
                                                           CancelToken token);
  QCoro::Task<PlainReply> sendPlainWithRetry(Json body, CancelToken token);
  std::shared_ptr<HttpExchange> postNow(const QByteArray& body, bool streamed, const std::optional<QString>& cancelId);
  QStringList secrets(const QString& keyUsed) const;

  static QCoro::Task<void> runStreamChat(std::shared_ptr<OpenAiCompatibleClient> self,
                                         StreamSink<ChatStreamEvent> sink, int64_t maxTokens,
                                         QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                         double temperature);
  static QCoro::Task<void> runStreamText(std::shared_ptr<OpenAiCompatibleClient> self, StreamSink<QString> sink,
                                         int64_t maxTokens, QList<ChatMessage> messages, double temperature);

  bool skipChannelResolution_ = false;
  std::optional<QString> currentCancelId_;
};

// Shared by both clients: the reply head within the head limit, or a
// ModelTimeoutError / transport failure / RequestCancelledError.
QCoro::Task<void> awaitReplyHead(std::shared_ptr<HttpExchange> exchange);
// The rest of a reply body (error bodies), each piece within the idle limit.
QCoro::Task<QByteArray> readWholeBody(std::shared_ptr<HttpExchange> exchange);
// A whole-reply exchange: finished within the plain-request limit.
QCoro::Task<void> awaitWholeReply(std::shared_ptr<HttpExchange> exchange);
// Reads a streamed body line by line within the idle limit; returns false
// when the exchange was cancelled.
QCoro::Task<bool> readStreamLines(std::shared_ptr<HttpExchange> exchange, std::function<void(QByteArrayView)> onLine,
                                  std::function<bool()> stopped);
// The failure of a stream that ended without its terminal event.
AIException interruptedStreamError(bool freeChannel);
QString strictUtf8(const QByteArray& body);

}  // namespace pnd
