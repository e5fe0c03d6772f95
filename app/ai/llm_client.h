#pragma once

#include "ai/chat_types.h"
#include "ai/event_stream.h"
#include "core/endpoint_config.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

struct ModelAccess;

using ChatStream = EventStream<ChatStreamEvent>;
using TextStream = EventStream<QString>;

// The model client every feature talks to. Clients are shared: a stream or
// request keeps its client alive until it ends.
class LlmClient : public std::enable_shared_from_this<LlmClient> {
 public:
  virtual ~LlmClient();

  // Chunks in arrival order, then one StreamDone. Failures end the stream
  // with AIException, ModelTimeoutError or UnsupportedOperationError.
  ChatStream streamChat(int64_t maxTokens, QList<ChatMessage> messages, QList<ToolDefinition> tools,
                        double temperature);
  // A whole reply. `cancel` stops it (RequestCancelledError).
  virtual QCoro::Task<ChatCompletion> chat(int64_t maxTokens, QList<ChatMessage> messages,
                                           QList<ToolDefinition> tools, double temperature,
                                           CancelToken cancel = {}) = 0;
  TextStream streamText(int64_t maxTokens, QList<ChatMessage> messages, double temperature = 0.7);
  virtual QCoro::Task<QString> text(int64_t maxTokens, QList<ChatMessage> messages, double temperature = 0.7,
                                    CancelToken cancel = {}) = 0;
  // Tells the relay the user stopped the running request and how many
  // characters (answer and reasoning) were received. Never fails.
  virtual QCoro::Task<void> cancel(int64_t outputChars) = 0;
  virtual void close() {}

  virtual bool isRelay() const { return false; }
  virtual bool hasApiKey() const;
  virtual bool supportsTools() const { return true; }
  virtual bool isConfigured() const { return true; }

  const std::optional<TokenUsage>& lastUsage() const { return lastUsage_; }
  const std::optional<QString>& lastFinishReason() const { return lastFinishReason_; }

  // What the next request is tagged with. A request reads it once, when it
  // starts, and keeps that value to its end.
  const QString& purpose() const { return purpose_; }
  // The purpose outside every PurposeScope.
  void setPurpose(const QString& purpose);
  // PurposeScope's bookkeeping: scopes may overlap and end in any order;
  // once all have ended the purpose is the one outside them again.
  quint64 beginPurpose(const QString& purpose);
  void endPurpose(quint64 token);
  const EndpointConfig& config() const { return config_; }

 protected:
  // Without `access`, the defaults: no hooks, the standard limits.
  LlmClient(EndpointConfig config, std::shared_ptr<const ModelAccess> access, QNetworkAccessManager* http);
  QNetworkAccessManager* http() const;
  // The hooks, limits and credential policy this client works with.
  const ModelAccess& access() const { return *access_; }
  // The missing-key AIException.
  void requireKey() const;

  // The work of a stream: started when the stream is first listened to, as
  // a guarded coroutine during which the client is kept alive.
  virtual QCoro::Task<void> produceChat(StreamSink<ChatStreamEvent> sink, int64_t maxTokens,
                                        QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                        double temperature) = 0;
  virtual QCoro::Task<void> produceText(StreamSink<QString> sink, int64_t maxTokens, QList<ChatMessage> messages,
                                        double temperature) = 0;

  EndpointConfig config_;
  QString purpose_ = QStringLiteral("chat");
  std::optional<TokenUsage> lastUsage_;
  std::optional<QString> lastFinishReason_;

 private:
  QString basePurpose_ = QStringLiteral("chat");
  QList<QPair<quint64, QString>> purposeScopes_;
  quint64 purposeSerial_ = 0;
  std::shared_ptr<const ModelAccess> access_;
  QNetworkAccessManager* givenHttp_ = nullptr;
  mutable std::unique_ptr<QNetworkAccessManager> ownHttp_;
};

// Keeps a purpose for the requests started while it lives.
class PurposeScope {
 public:
  PurposeScope(LlmClient& client, const QString& purpose) : client_(client), token_(client.beginPurpose(purpose)) {}
  ~PurposeScope() { client_.endPurpose(token_); }
  PurposeScope(const PurposeScope&) = delete;
  PurposeScope& operator=(const PurposeScope&) = delete;

 private:
  LlmClient& client_;
  quint64 token_;
};

// Runs `action` under `purpose`. The purpose is set only while the action
// starts its request (which keeps the value to its end), so calls that
// overlap never tag each other's requests, nor the chat's, and the client's
// purpose is as it was as soon as the request is on its way.
template <typename T>
QCoro::Task<T> withAiPurposeAsync(std::function<QCoro::Task<T>()> action, QString purpose,
                                  std::shared_ptr<LlmClient> client) {
  std::optional<QCoro::Task<T>> running;
  {
    PurposeScope scope(*client, purpose);
    running.emplace(action());
  }
  co_return co_await std::move(*running);
}

// Stands in when no model is configured: every request fails.
class NoModelClient : public LlmClient {
 public:
  static std::shared_ptr<NoModelClient> shared();
  static std::shared_ptr<NoModelClient> create();

  QCoro::Task<ChatCompletion> chat(int64_t maxTokens, QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                   double temperature, CancelToken cancel = {}) override;
  QCoro::Task<QString> text(int64_t maxTokens, QList<ChatMessage> messages, double temperature = 0.7,
                            CancelToken cancel = {}) override;
  QCoro::Task<void> cancel(int64_t outputChars) override;
  bool supportsTools() const override { return false; }
  bool isConfigured() const override { return false; }
  bool hasApiKey() const override { return false; }

  static QString noModelMessage();

 protected:
  QCoro::Task<void> produceChat(StreamSink<ChatStreamEvent> sink, int64_t maxTokens, QList<ChatMessage> messages,
                                QList<ToolDefinition> tools, double temperature) override;
  QCoro::Task<void> produceText(StreamSink<QString> sink, int64_t maxTokens, QList<ChatMessage> messages,
                                double temperature) override;

 private:
  NoModelClient();
};

}  // namespace pnd
