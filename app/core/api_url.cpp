/*
 * Turns address text into a URL that passes the scheme rule, or into an empty string.
 * resolveApiUrl() checks absolute text directly and joins relative text to currentApiBase(), which
 * asks the installed provider on every call. isConfiguredApiHost() is a separate test, since an
 * accepted address may lie on another host.
 */
#include "core/api_url.h"

#include "core/text.h"

#include <QHostAddress>

namespace pnd {

namespace {
std::function<QString()>& overrideSlot() {
  // A function-local static exists from its first use, so a provider can be installed even during
  // static initialisation.
  static std::function<QString()> slot;
  return slot;
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress addr;
  // setAddress() parses literal addresses only and looks up no names.
  return addr.setAddress(host) && addr.isLoopback();
}
}  // namespace

#ifndef PND_API_BASE
#define PND_API_BASE ""
#endif

// A build setting; empty (no server) unless the build names one.
QString builtInApiBase() { return QStringLiteral(PND_API_BASE); }

void setApiBaseOverrideProvider(std::function<QString()> provider) { overrideSlot() = std::move(provider); }

QString currentApiBase() {
  if (overrideSlot()) {
    const QString o = trimmed(overrideSlot()());
    if (!o.isEmpty()) return o;
  }
  return builtInApiBase();
}

bool isAcceptedApiScheme(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) return true;
  return scheme == QStringLiteral("http") && isLoopbackHost(url.host());
}

QString resolveApiUrl(const QString& text) {
  const QString t = trimmed(text);
  if (t.isEmpty()) return {};
  const QUrl ref(t, QUrl::StrictMode);
  if (!ref.isValid()) return {};
  if (!ref.scheme().isEmpty()) return isAcceptedApiScheme(ref) ? t : QString();
  const QUrl base(trimmed(currentApiBase()), QUrl::StrictMode);
  if (!base.isValid() || base.scheme().isEmpty()) return {};
  // Standard resolution replaces the base's last path segment: "a" against "/v1/" gives "/v1/a",
  // against "/v1" gives "/a".
  const QUrl resolved = base.resolved(ref);
  if (!resolved.isValid() || !isAcceptedApiScheme(resolved)) return {};
  return resolved.toString();
}

bool isConfiguredApiHost(const QUrl& url) {
  const QUrl base(trimmed(currentApiBase()));
  if (!base.isValid() || !url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  // Makes an explicit 443 equal to an omitted port under https.
  const int defaultPort = scheme == QStringLiteral("https") ? 443 : 80;
  return scheme == base.scheme().toLower() && url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
         url.port(defaultPort) == base.port(defaultPort) && isAcceptedApiScheme(url);
}

}  // namespace pnd
