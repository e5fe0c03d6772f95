#pragma once

// Which destinations the web tools may reach. The model names addresses and
// reads pages written by anyone, so a page or a redirect must not steer a
// request at this machine, the local network or a cloud metadata service:
// every host is resolved and each of its addresses checked, for the first
// request and for every redirect.

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace pnd {

// Loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7), link-local,
// carrier-grade NAT (100.64/10), unspecified, multicast, broadcast and the
// other reserved IPv4 ranges; IPv4-mapped IPv6 is judged as its IPv4 form.
bool isNonPublicAddress(const QHostAddress& address);

class AddressGuard {
 public:
  // Answers the addresses of a host name (an empty list when it does not
  // resolve). Default: the system resolver on a worker thread.
  using Resolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

  explicit AddressGuard(Resolver resolver = {});

  // None when the URL may be requested; else the Chinese reason.
  QCoro::Task<std::optional<QString>> refusal(QUrl url) const;

  // Test-only: lets one loopback address and port through, so tests reach
  // their fakes on 127.0.0.1. Never called by the program itself.
  void allowForTests(const QHostAddress& address, int port);

 private:
  bool allowedForTests(const QHostAddress& address, int port) const;

  Resolver resolver_;
  QList<QPair<QHostAddress, int>> testAllowed_;
};

}  // namespace pnd
