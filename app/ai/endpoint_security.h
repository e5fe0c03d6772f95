#pragma once

// Where a request may carry its credential.
//  - The maker's channels carry the account's access token or the free
//    channel's key: only over https to the configured API host or a host on
//    the allow-list of the signed client configuration (loopback only when
//    a test allows it), never to an address a reply happened to name.
//  - A custom endpoint's key never goes over plain http to a public host;
//    loopback and private-network hosts (local model servers) stay allowed.
//  - A key holding a line break or another control character is refused
//    before any request (it would split the header).

#include "ai/ai_exception.h"
#include "core/endpoint_config.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace pnd {

// The maker's API base whose host may receive channel credentials; by
// default core's currentApiBase() (built-in base or the client
// configuration's override). Tests install their own.
void setMakerApiBaseProvider(std::function<QString()> provider);
// Further relay hosts named by the signed client configuration.
void setMakerHostAllowList(const QStringList& hosts);
// Tests run the maker's relay on 127.0.0.1.
void setLoopbackMakerHostsAllowed(bool allowed);

bool isLoopbackHost(const QString& host);
// Loopback, private IPv4/IPv6 ranges, link-local, and names that cannot be
// public ("localhost", "*.local", "*.lan", "*.internal", "*.home.arpa", a
// name without a dot).
bool isLocalNetworkHost(const QString& host);

// The refusal (an AIException of type noApiKey with the reason) when the
// request to `url` must not carry the config's credential.
std::optional<AIException> credentialRefusal(const EndpointConfig& config, const QUrl& url);

}  // namespace pnd
