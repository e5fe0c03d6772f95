#pragma once

// What the model clients use of services above them, as process-wide hooks
// that the composition root installs: the account (a fresh access token for
// the maker's channels), the channel resolution before a request, the
// record of a healthy endpoint, the HTTP client, and the time limits.
// Before a hook is installed the clients skip the step that uses it.

#include "core/endpoint_config.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

struct AccountTokenHook {
  // Whether the account holds a saved login.
  std::function<bool()> hasSavedLogin;
  // Renews the session with its refresh token; the new access token, or
  // none when the login has none that is still valid. May throw.
  std::function<QCoro::Task<std::optional<QString>>()> refreshAccessToken;
};
void setAccountTokenHook(std::optional<AccountTokenHook> hook);
// None without a saved login, without a hook, or when renewal fails.
QCoro::Task<std::optional<QString>> fetchAccountAccessToken();

// The channel pre-flight of the OpenAI-compatible clients: a config to use
// instead, or none to keep it. Its failures end the request unchanged.
using ChannelResolver = std::function<QCoro::Task<std::optional<EndpointConfig>>(EndpointConfig)>;
void setChannelResolver(ChannelResolver resolver);
const ChannelResolver& channelResolver();

// Called with the endpoint id after every HTTP 200 reply of an
// OpenAI-compatible client; failures are ignored.
using ClientUsedHook = std::function<void(const QString& endpointId)>;
void setClientUsedHook(ClientUsedHook hook);
void reportClientUsed(const QString& endpointId);

// The HTTP client that clients made without one of their own use.
void setHttpClientOverride(QNetworkAccessManager* manager);
QNetworkAccessManager* httpClientOverride();

struct ModelTimeouts {
  // Wait for the head of a streamed reply.
  std::chrono::milliseconds head{30000};
  // Silence inside a streamed body.
  std::chrono::milliseconds idle{60000};
  // A whole-reply request, head and body together. Long chapters written
  // without streaming take minutes, so this is generous.
  std::chrono::milliseconds plain{300000};
  // The cancel notice to the relay.
  std::chrono::milliseconds cancel{5000};
};
const ModelTimeouts& modelTimeouts();
void setModelTimeouts(const ModelTimeouts& timeouts);

}  // namespace pnd
