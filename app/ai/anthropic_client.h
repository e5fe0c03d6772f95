#pragma once

#include "ai/llm_client.h"
#include "ai/model_transport.h"
#include "core/json.h"

namespace pnd {

// Endpoints of protocol anthropic (the messages API).
class AnthropicClient : public LlmClient {
 public:
  static std::shared_ptr<AnthropicClient> create(EndpointConfig config,
                                                 std::shared_ptr<const ModelAccess> access = nullptr,
                                                 QNetworkAccessManager* http = nullptr);

  QCoro::Task<ChatCompletion> chat(int64_t maxTokens, QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                   double temperature, CancelToken cancel = {}) override;
  QCoro::Task<QString> text(int64_t maxTokens, QList<ChatMessage> messages, double temperature = 0.7,
                            CancelToken cancel = {}) override;
  QCoro::Task<void> cancel(int64_t outputChars) override { co_return; }

  // The completion of a whole messages reply.
  static ChatCompletion parseReply(const Json& reply);
  // The messages body: model, max_tokens, system, messages, tools,
  // sampling, and `stream` when streamed.
  static Json buildBody(const EndpointConfig& config, int64_t maxTokens, const QList<ChatMessage>& messages,
                        const QList<ToolDefinition>& tools, double temperature, bool streamed);

 private:
  AnthropicClient(EndpointConfig config, std::shared_ptr<const ModelAccess> access, QNetworkAccessManager* http);
  std::shared_ptr<AnthropicClient> self();
  QCoro::Task<std::shared_ptr<HttpExchange>> postNow(Json body, bool streamed);
  // A whole reply of HTTP 200 (any other status fails).
  QCoro::Task<WholeReply> sendWhole(Json body, CancelToken cancel);
  QStringList secrets() const;
  // The text blocks of one whole text reply.
  QCoro::Task<QStringList> textBlocks(int64_t maxTokens, QList<ChatMessage> messages, double temperature,
                                      CancelToken cancel);

  QCoro::Task<void> produceChat(StreamSink<ChatStreamEvent> sink, int64_t maxTokens, QList<ChatMessage> messages,
                                QList<ToolDefinition> tools, double temperature) override;
  // One whole-reply request whose text blocks are handed out as a stream.
  QCoro::Task<void> produceText(StreamSink<QString> sink, int64_t maxTokens, QList<ChatMessage> messages,
                                double temperature) override;
};

}  // namespace pnd
