#pragma once

#include "ai/llm_client.h"
#include "ai/model_transport.h"
#include "core/http_headers.h"
#include "core/json.h"

#include <QUrl>

namespace pnd {

// Endpoints of protocol openai: the maker's relay channels and custom
// OpenAI-compatible endpoints.
class OpenAiCompatibleClient : public LlmClient {
 public:
  static std::shared_ptr<OpenAiCompatibleClient> create(EndpointConfig config,
                                                        std::shared_ptr<const ModelAccess> access = nullptr,
                                                        QNetworkAccessManager* http = nullptr,
                                                        bool skipChannelResolution = false);

  QCoro::Task<ChatCompletion> chat(int64_t maxTokens, QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                   double temperature, CancelToken cancel = {}) override;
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

  // Request building, pure functions of an endpoint.
  // The text body: model, messages, sampling, output cap, and the stream
  // keys when streamed.
  static Json buildTextBody(const EndpointConfig& config, int64_t maxTokens, const QList<ChatMessage>& messages,
                            double temperature, bool streamed);
  // The output cap entry: the relay's own key, or the field the settings
  // name, bounded by what the model can write.
  static void outputCapParam(Json& body, const EndpointConfig& config, int64_t maxTokens);
  // "Authorization: Bearer …" or "x-api-key", nothing without a key.
  static HeaderList authHeaders(const EndpointConfig& config);
  // The relay headers: cancel id, channel, device id, purpose.
  static HeaderList proxyHeaders(const EndpointConfig& config, const QString& purpose, bool streamed,
                                 const std::optional<QString>& cancelId);

 private:
  OpenAiCompatibleClient(EndpointConfig config, std::shared_ptr<const ModelAccess> access,
                         QNetworkAccessManager* http, bool skip);
  std::shared_ptr<OpenAiCompatibleClient> self();

  // A reply whose status is in: for a streamed request its exchange with the
  // body unread (and the hook that aborts it on cancel), else the whole reply.
  struct Reply {
    std::shared_ptr<HttpExchange> exchange;
    std::shared_ptr<ExchangeCancelHook> hook;
    WholeReply whole;
    int status() const { return exchange ? exchange->status() : whole.status; }
  };
  // Sends the request, and once more with a fresh account token when the
  // first reply says the login expired; a final reply other than HTTP 200
  // fails with the first reply's status and body.
  // `purpose` is the one the request started with.
  QCoro::Task<Reply> sendWithRetry(Json body, bool streamed, std::optional<QString> cancelId, CancelToken token,
                                   QString purpose);
  // The whole-reply form of sendWithRetry (no head limit of its own: the
  // plain limit bounds head and body together).
  QCoro::Task<WholeReply> sendPlainWithRetry(Json body, CancelToken token, QString purpose);
  QCoro::Task<Reply> sendOnce(QByteArray body, bool streamed, std::optional<QString> cancelId, CancelToken token,
                              QString purpose);
  // The pre-flight step and the key check of a stream; false when either
  // failed (the stream ended with that failure as it is) or nobody listens.
  template <class T>
  QCoro::Task<bool> readyToStream(StreamSink<T> sink);
  // Sends a streamed body with a fresh cancel id on the relay; the open reply.
  QCoro::Task<Reply> openStream(Json body, CancelToken token, QString purpose);
  QCoro::Task<ChatCompletion> chatAs(QString purpose, int64_t maxTokens, QList<ChatMessage> messages,
                                     QList<ToolDefinition> tools, double temperature, CancelToken cancel);
  QStringList secrets(const QString& keyUsed) const;

  QCoro::Task<void> produceChat(StreamSink<ChatStreamEvent> sink, int64_t maxTokens, QList<ChatMessage> messages,
                                QList<ToolDefinition> tools, double temperature) override;
  QCoro::Task<void> produceText(StreamSink<QString> sink, int64_t maxTokens, QList<ChatMessage> messages,
                                double temperature) override;

  bool skipChannelResolution_ = false;
  std::optional<QString> currentCancelId_;
};

}  // namespace pnd
