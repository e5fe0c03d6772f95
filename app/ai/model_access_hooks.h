#pragma once

// What the model clients use of services above them and of the process: the
// account (a fresh access token for the maker's channels), the channel
// resolution before a request, the record of a healthy endpoint, the HTTP
// client, the time and size limits, and where a credential may go. One
// object is shared by the client registry and every client it makes; the
// composition root fills its hooks once the services behind them exist,
// and a test or a second registry makes its own. A hook left empty makes
// the clients skip the step that uses it.

#include "ai/endpoint_security.h"
#include "ai/model_transport.h"
#include "core/endpoint_config.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

struct AccountTokenHook {
  // Whether the account holds a saved login.
  std::function<bool()> hasSavedLogin;
  // Renews the session with its refresh token; the new access token, or
  // none when the login has none that is still valid. May throw.
  std::function<QCoro::Task<std::optional<QString>>()> refreshAccessToken;
};

// The channel pre-flight of the OpenAI-compatible clients: a config to use
// instead, or none to keep it. Its failures end the request unchanged.
using ChannelResolver = std::function<QCoro::Task<std::optional<EndpointConfig>>(EndpointConfig)>;

// Called with the endpoint id after every HTTP 200 reply of an
// OpenAI-compatible client; failures are ignored.
using ClientUsedHook = std::function<void(const QString& endpointId)>;

struct ModelAccess {
  std::optional<AccountTokenHook> accountToken;
  ChannelResolver channelResolver;
  ClientUsedHook clientUsed;
  // The HTTP client that clients made without one of their own use.
  QPointer<QNetworkAccessManager> http;
  ModelLimits limits;
  CredentialPolicy credentials;

  // The streamed requests of the clients that share this object, counted
  // while they run: what a crash log says of a running AI call. Read from
  // whatever thread records the crash.
  std::shared_ptr<std::atomic<int>> streamsRunning = std::make_shared<std::atomic<int>>(0);
  bool streamRunning() const { return streamsRunning && streamsRunning->load() > 0; }

  // None without a saved login, without a hook, or when renewal fails.
  QCoro::Task<std::optional<QString>> fetchAccountAccessToken() const;
  void reportClientUsed(const QString& endpointId) const;
};

}  // namespace pnd
