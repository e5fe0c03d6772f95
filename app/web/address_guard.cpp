/*
 * Decides whether a URL may be requested, from its scheme and from the addresses its host stands
 * for. AddressGuard::refusal takes an address written in the URL as it is and sends a name through
 * the resolver, then puts each address to isNonPublicAddress. One non-public address refuses the
 * whole host, even beside public ones, unless the test list names that address and port.
 */
#include "web/address_guard.h"

#include <QCoro/QCoroFuture>
#include <QHostInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {
namespace {

bool inRange(quint32 ip, quint32 base, int prefix) {
  const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
  return (ip & mask) == (base & mask);
}

bool isNonPublicIpv4(quint32 ip) {
  struct Range {
    quint32 base;
    int prefix;
  };
  static constexpr Range kRanges[] = {
      {0x00000000, 8},   // "this network", unspecified
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // carrier-grade NAT
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local, cloud metadata
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved, broadcast
  };
  for (const Range& r : kRanges)
    if (inRange(ip, r.base, r.prefix)) return true;
  return false;
}

QCoro::Task<QList<QHostAddress>> systemResolve(QString host) {
  // Started in a statement of its own: g++ 12 destroys a closure temporary
  // of a co_await's full expression twice.
  QFuture<QHostInfo> looking = QtConcurrent::run([host] { return QHostInfo::fromName(host); });
  const QHostInfo info = co_await looking;
  // A failed lookup becomes an empty list, which refusal turns into its own message.
  co_return info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{};
}

}  // namespace

bool isNonPublicAddress(const QHostAddress& address) {
  // An address that was never set counts as non-public, so the doubtful case is refused.
  if (address.isNull()) return true;
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (address.protocol() == QAbstractSocket::IPv4Protocol || mapped) return isNonPublicIpv4(v4);
  if (address.isLoopback() || address.isMulticast() || address.isLinkLocal() || address.isUniqueLocalUnicast() ||
      address.isSiteLocal() || address == QHostAddress(QHostAddress::AnyIPv6))
    return true;
  const Q_IPV6ADDR a = address.toIPv6Address();
  // NAT64 and 6to4 carry an IPv4 address that could be a private one;
  // documentation 2001:db8::/32.
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b) return true;
  if (a[0] == 0x20 && a[1] == 0x02) return true;
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) return true;
  return false;
}

// An empty function is replaced by the system lookup, so refusal can call resolver_ without
// testing it.
AddressGuard::AddressGuard(Resolver resolver) : resolver_(resolver ? std::move(resolver) : Resolver(systemResolve)) {}

void AddressGuard::allowForTests(const QHostAddress& address, int port) { testAllowed_.append({address, port}); }

bool AddressGuard::allowedForTests(const QHostAddress& address, int port) const {
  // Both parts must match: another port on an allowed address is still refused.
  for (const auto& [a, p] : testAllowed_)
    if (a.isEqual(address, QHostAddress::ConvertV4MappedToIPv4) && p == port) return true;
  return false;
}

QCoro::Task<std::optional<QString>> AddressGuard::refusal(QUrl url) const {
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    co_return QStringLiteral("只允许 http/https 地址");
  const QString host = url.host();
  if (host.isEmpty()) co_return QStringLiteral("地址里没有主机名");
  // The scheme's default port stands in when the URL names none, so that the test list can be
  // compared.
  const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
  QList<QHostAddress> addresses;
  QHostAddress literal;
  if (literal.setAddress(host)) {
    addresses.append(literal);
  } else {
    addresses = co_await resolver_(host);
    if (addresses.isEmpty()) co_return QStringLiteral("域名 %1 解析不出地址").arg(host);
  }
  for (const QHostAddress& a : addresses) {
    if (isNonPublicAddress(a) && !allowedForTests(a, port))
      co_return QStringLiteral("%1 指向本机或内网地址（%2），不允许访问").arg(host, a.toString());
  }
  co_return std::nullopt;
}

}  // namespace pnd
