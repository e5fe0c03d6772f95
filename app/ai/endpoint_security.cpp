#include "ai/endpoint_security.h"

#include "ai/request_building.h"
#include "core/api_url.h"

#include <QHostAddress>

namespace pnd {
namespace {

std::function<QString()>& apiBaseSlot() {
  static std::function<QString()> f;
  return f;
}
QStringList& allowSlot() {
  static QStringList l;
  return l;
}
bool& loopbackSlot() {
  static bool b = false;
  return b;
}

bool inV4(quint32 ip, quint32 net, int bits) {
  const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
  return (ip & mask) == (net & mask);
}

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

bool isMakerHost(const QUrl& url) {
  const QString host = hostOf(url.host());
  if (loopbackSlot() && isLoopbackHost(host)) return true;
  if (url.scheme().toLower() != QLatin1String("https")) return false;
  {
    // The API base in force (the built-in one, or the override the signed
    // client configuration delivered) unless a caller installed its own.
    const QUrl base(apiBaseSlot() ? apiBaseSlot()() : currentApiBase());
    if (base.isValid() && base.scheme().toLower() == QLatin1String("https") && hostOf(base.host()) == host &&
        base.port(443) == url.port(443))
      return true;
  }
  for (const QString& allowed : allowSlot())
    if (hostOf(allowed) == host) return true;
  return false;
}

}  // namespace

void setMakerApiBaseProvider(std::function<QString()> provider) { apiBaseSlot() = std::move(provider); }
void setMakerHostAllowList(const QStringList& hosts) { allowSlot() = hosts; }
void setLoopbackMakerHostsAllowed(bool allowed) { loopbackSlot() = allowed; }

bool isLoopbackHost(const QString& rawHost) {
  const QString host = hostOf(rawHost);
  if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
  QHostAddress a;
  if (!a.setAddress(host)) return false;
  bool mapped = false;
  const quint32 v4 = a.toIPv4Address(&mapped);
  if (mapped) return inV4(v4, 0x7f000000, 8);
  return a.isLoopback();
}

bool isLocalNetworkHost(const QString& rawHost) {
  const QString host = hostOf(rawHost);
  if (host.isEmpty()) return false;
  if (isLoopbackHost(host)) return true;
  QHostAddress a;
  if (a.setAddress(host)) {
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);
    if (isV4)
      return inV4(v4, 0x0a000000, 8) || inV4(v4, 0xac100000, 12) || inV4(v4, 0xc0a80000, 16) ||
             inV4(v4, 0xa9fe0000, 16) || inV4(v4, 0x64400000, 10);
    return a.isUniqueLocalUnicast() || a.isLinkLocal() || a.isSiteLocal();
  }
  if (!host.contains(u'.')) return true;
  for (const char* suffix : {".local", ".lan", ".internal", ".home.arpa", ".localdomain"})
    if (host.endsWith(QLatin1String(suffix))) return true;
  return false;
}

std::optional<AIException> credentialRefusal(const EndpointConfig& config, const QUrl& url) {
  const QString key = config.apiKey.value_or(QString());
  if (key.isEmpty()) return std::nullopt;
  if (hasControl(key))
    return AIException(AIExceptionType::noApiKey,
                       config.name + QStringLiteral(" 的 API Key 里混进了换行或控制字符，请到设置里重新粘贴一次。"),
                       false);
  const QString host = url.host();
  if (channelKindOf(config)) {
    if (isMakerHost(url)) return std::nullopt;
    return AIException(AIExceptionType::noApiKey,
                       QStringLiteral("渠道地址 ") + host +
                           QStringLiteral(" 不是 Pendraleth 的服务器，已拒绝把登录凭据发过去。请重新登录或稍后再试。"),
                       false);
  }
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return std::nullopt;
  if (scheme == QLatin1String("http") && isLocalNetworkHost(host)) return std::nullopt;
  return AIException(AIExceptionType::noApiKey,
                     QStringLiteral("为保护 API Key，不会通过未加密的 http 发给公网地址 ") + host +
                         QStringLiteral("。请把「") + config.name + QStringLiteral("」的接口地址改成 https。"),
                     false);
}

}  // namespace pnd
