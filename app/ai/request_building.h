#pragma once

#include "ai/chat_types.h"
#include "core/endpoint_config.h"
#include "core/http_headers.h"
#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

namespace pnd {

// "official" / "free" for the maker's two channels.
std::optional<QString> channelKindOf(const EndpointConfig& config);

// The base address with trailing "/" removed and one trailing "/v1" path
// segment dropped, followed by `path` (which starts with "/"). Only a whole
// final segment is dropped: "https://v1.example.com" and "/api/v1beta" stay
// as they are.
QString endpointUrl(const QString& baseUrl, const QString& path);
// "/v1/messages" for anthropic, "/v1/chat/completions" for openai.
QString chatUrl(const EndpointConfig& config);
// The relay base of an endpoint, or none when it is not on the relay.
std::optional<QUrl> relayBase(const EndpointConfig& config);
bool isRelayEndpoint(const EndpointConfig& config);
// Only for the free channel: the relay base's parent path + "/free/chat/completions".
std::optional<QUrl> freeChatUrl(const EndpointConfig& config);
std::optional<QUrl> cancelUrl(const EndpointConfig& config);

// "c<microseconds>-<counter>".
QString newCancelId();

// trim, lower case, the part after the last "/", "." and ":" become "-".
QString normalizedModelName(const QString& modelId);
// Models that take no temperature or top-p.
bool rejectsSampling(const QString& modelId);

// The sampling entries of a body (temperature, and top-p below 1), none for
// a model that rejects them. The output cap entry and the whole bodies are
// the clients' own (OpenAiCompatibleClient, AnthropicClient).
void samplingParams(Json& body, const QString& modelId, double temperature);

Json openAiChatBody(const EndpointConfig& config, int64_t maxTokens, const QList<ChatMessage>& messages,
                    const QList<ToolDefinition>& tools, double temperature, bool streamed);
Json anthropicMessages(const QList<ChatMessage>& messages);
Json anthropicTextBody(const EndpointConfig& config, int64_t maxTokens, const QList<ChatMessage>& messages,
                       double temperature);

// Headers of the OpenAI-compatible client, in order. The cancel request
// sends only the first two (`relayHeaders` false, `streamed` false).
HeaderList openAiHeaders(const EndpointConfig& config, const QString& purpose, bool streamed,
                         const std::optional<QString>& cancelId, bool relayHeaders = true);
HeaderList anthropicHeaders(const EndpointConfig& config, bool streamed);

}  // namespace pnd
