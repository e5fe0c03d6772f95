/*
 * Decides whether a request may carry its API key, answering with a refusal to show the writer or
 * with nothing when the key may go. credentialRefusal runs the checks from cheapest to dearest:
 * key present, key characters, channel host, scheme, address literal, and last a name lookup.
 * Hosts are compared after hostOf has normalized them, and addresses are judged by
 * isPrivateNetworkAddress alone. The lookup is asynchronous, so the decision is a coroutine that
 * takes its arguments by value.
 */
#include "ai/endpoint_security.h"

#include "ai/request_building.h"
#include "core/api_url.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QMetaObject>
#include <coroutine>
#include <memory>

namespace pnd {
namespace {

// For 172.16/12 the mask is 0xfff00000, so 0xac140101 reduces to 0xac100000 and matches. Zero bits
// is handled apart because shifting a 32-bit value by 32 is undefined.
bool inV4(quint32 ip, quint32 net, int bits) {
  const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
  return (ip & mask) == (net & mask);
}

// Brings spellings of one host to one form: "Example.COM." becomes "example.com" and "[::1]"
// becomes "::1", which QHostAddress can parse. Both sides of a comparison must pass through here.
QString hostOf(QString host) {
  host = host.toLower();
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  while (host.endsWith(u'.')) host.chop(1);
  return host;
}

bool hasControl(const QString& s) {
  for (QChar c : s)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  return false;
}

bool isMakerHost(const CredentialPolicy& policy, const QUrl& url) {
  const QString host = hostOf(url.host());
  // Stands before the https check, so a test relay on plain http is accepted when the policy
  // allows it.
  if (policy.loopbackMakerHostsAllowed && isLoopbackHost(host)) return true;
  if (url.scheme().toLower() != QLatin1String("https")) return false;
  {
    // The API base in force (the built-in one, or the override the signed
    // client configuration delivered) unless the policy names its own.
    const QUrl base(policy.makerApiBase ? policy.makerApiBase() : currentApiBase());
    // The base must match in port as well as host, with 443 filled in where a URL names none.
    if (base.isValid() && base.scheme().toLower() == QLatin1String("https") && hostOf(base.host()) == host &&
        base.port(443) == url.port(443))
      return true;
  }
  for (const QString& allowed : policy.makerHostAllowList)
    if (hostOf(allowed) == host) return true;
  return false;
}

AIException keyRefused(const QString& sentence) { return AIException(AIExceptionType::noApiKey, sentence, false); }

AIException publicHostRefusal(const EndpointConfig& config, const QString& where) {
  return keyRefused(QStringLiteral("为保护 API Key，不会通过未加密的 http 发给公网地址 ") + where +
                    QStringLiteral("。请把「") + config.name + QStringLiteral("」的接口地址改成 https。"));
}

}  // namespace

QCoro::Task<QList<QHostAddress>> resolveWithSystem(QString host) {
  // The answer arrives through the event loop. The waiter is resumed from a
  // queued call, never inside QHostInfo's own callback, and is forgotten when
  // this frame goes away first (the lookup's context object goes with it).
  struct Lookup {
    std::coroutine_handle<> waiter;
    std::optional<QHostInfo> info;
  };
  struct Await {
    Lookup* lookup;
    bool await_ready() const noexcept { return lookup->info.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { lookup->waiter = h; }
    void await_resume() const noexcept {}
  };
  struct Forget {
    std::shared_ptr<Lookup> lookup;
    // Clears the handle when the frame is destroyed, so a queued call that still holds the shared
    // Lookup finds nothing to resume.
    ~Forget() { lookup->waiter = {}; }
  };
  auto lookup = std::make_shared<Lookup>();
  const Forget forget{lookup};
  QObject context;
  QHostInfo::lookupHost(host, &context, [lookup](const QHostInfo& info) {
    lookup->info = info;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [lookup] {
          // The handle is taken out before resuming, because resuming may finish the coroutine and
          // destroy its frame.
          if (auto h = std::exchange(lookup->waiter, {})) h.resume();
        },
        Qt::QueuedConnection);
  });
  co_await Await{lookup.get()};
  // A failed lookup becomes an empty list, which credentialRefusal answers with a refusal.
  if (lookup->info->error() != QHostInfo::NoError) co_return QList<QHostAddress>{};
  co_return lookup->info->addresses();
}

bool isLoopbackHost(const QString& rawHost) {
  const QString host = hostOf(rawHost);
  if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
  QHostAddress a;
  if (!a.setAddress(host)) return false;
  bool mapped = false;
  const quint32 v4 = a.toIPv4Address(&mapped);
  // An IPv4 literal and its IPv4-mapped IPv6 form both land here, so 127/8 is tested the same way
  // for either.
  if (mapped) return inV4(v4, 0x7f000000, 8);
  return a.isLoopback();
}

bool isPrivateNetworkAddress(const QHostAddress& a) {
  bool isV4 = false;
  const quint32 v4 = a.toIPv4Address(&isV4);  // also an IPv4-mapped IPv6 address
  if (isV4)
    return inV4(v4, 0x7f000000, 8) || inV4(v4, 0x0a000000, 8) || inV4(v4, 0xac100000, 12) ||
           inV4(v4, 0xc0a80000, 16);
  if (a.protocol() != QAbstractSocket::IPv6Protocol) return false;
  // Masking the lowest bit lets both 0xfc and 0xfd through, which together make up fc00::/7; a
  // link-local 0xfe does not match.
  return a.isLoopback() || (a.toIPv6Address()[0] & 0xfe) == 0xfc;
}

QCoro::Task<std::optional<AIException>> credentialRefusal(CredentialPolicy policy, EndpointConfig config, QUrl url) {
  const QString key = config.apiKey.value_or(QString());
  if (key.isEmpty()) co_return std::nullopt;
  if (hasControl(key))
    co_return keyRefused(config.name +
                         QStringLiteral(" 的 API Key 里混进了换行或控制字符，请到设置里重新粘贴一次。"));
  const QString host = url.host();
  // Channel endpoints are settled here in either direction; the private-network allowance below
  // does not apply to them.
  if (channelKindOf(config)) {
    if (isMakerHost(policy, url)) co_return std::nullopt;
    co_return keyRefused(QStringLiteral("渠道地址 ") + host +
                         QStringLiteral(" 不是 Pendraleth 的服务器，已拒绝把登录凭据发过去。请重新登录或稍后再试。"));
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) co_return std::nullopt;
  // From here on the scheme is http with a non-empty host; anything else is refused.
  if (scheme != QLatin1String("http") || hostOf(host).isEmpty()) co_return publicHostRefusal(config, host);

  QHostAddress literal;
  // A literal address is judged directly and needs no lookup.
  if (literal.setAddress(hostOf(host)))
    co_return isPrivateNetworkAddress(literal) ? std::nullopt : std::optional(publicHostRefusal(config, host));
  const HostResolver resolve = policy.resolveHost ? policy.resolveHost : HostResolver(resolveWithSystem);
  const QList<QHostAddress> addresses = co_await resolve(hostOf(host));
  if (addresses.isEmpty())
    co_return keyRefused(QStringLiteral("找不到 ") + host +
                         QStringLiteral(" 这个地址（域名解析失败），为保护 API Key，不会通过未加密的 http 发出去。请检查「") +
                         config.name + QStringLiteral("」的接口地址，或改成 https。"));
  // One public address is enough to refuse, since the connection could use any of the list. A name
  // with one private and one public address is therefore refused.
  for (const QHostAddress& a : addresses)
    if (!isPrivateNetworkAddress(a)) co_return publicHostRefusal(config, host + u'（' + a.toString() + u'）');
  co_return std::nullopt;
}

}  // namespace pnd
