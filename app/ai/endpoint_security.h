#pragma once

// Where a request may carry its credential.
//  - The maker's channels carry the account's access token or the free
//    channel's key: only over https to the configured API host or a host on
//    the allow-list of the signed client configuration (loopback only when
//    a test allows it), never to an address a reply happened to name.
//  - A custom endpoint's key goes over https anywhere, and over plain http
//    only when every address its host resolves to is loopback or in a
//    private range (10/8, 172.16/12, 192.168/16, fc00::/7): a writer's own
//    model server at home keeps working. The decision is made on the
//    addresses, never on how the name looks: a dotless name or one ending in
//    ".local" or ".lan" can resolve to a public host, and carrier-grade NAT
//    (100.64/10) and link-local (169.254/16, fe80::/10) addresses are shared
//    with strangers. A name that does not resolve carries no key.
//  - A key holding a line break or another control character is refused
//    before any request (it would split the header).

#include "ai/ai_exception.h"
#include "core/endpoint_config.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace pnd {

// The addresses a host name resolves to; empty when it does not resolve.
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
// The system's resolver (QHostInfo, asynchronous).
QCoro::Task<QList<QHostAddress>> resolveWithSystem(QString host);

struct CredentialPolicy {
  // The maker's API base whose host may receive channel credentials; by
  // default core's currentApiBase() (the built-in base or the client
  // configuration's override).
  std::function<QString()> makerApiBase;
  // Further relay hosts named by the signed client configuration.
  QStringList makerHostAllowList;
  // Tests run the maker's relay on 127.0.0.1.
  bool loopbackMakerHostsAllowed = false;
  // How a plain-http host is resolved; by default resolveWithSystem.
  HostResolver resolveHost;
};

// "localhost", "*.localhost" or a loopback address literal.
bool isLoopbackHost(const QString& host);
// Loopback, 10/8, 172.16/12, 192.168/16 or fc00::/7 (IPv4-mapped IPv6
// addresses count as their IPv4 address).
bool isPrivateNetworkAddress(const QHostAddress& address);

// The refusal (an AIException of type noApiKey with the reason) when the
// request to `url` must not carry the config's credential. Resolves the host
// only for a key over plain http to a name.
QCoro::Task<std::optional<AIException>> credentialRefusal(CredentialPolicy policy, EndpointConfig config, QUrl url);

}  // namespace pnd
