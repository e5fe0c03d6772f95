#pragma once

// Addresses the maker's server may send relative to its API base.
//
// Only https addresses are accepted, and http only for loopback hosts (a
// local test server); anything else gives "". A bearer token may be attached
// to a resolved address only when isConfiguredApiHost() holds for it.

#include <QString>
#include <QUrl>
#include <functional>

namespace pnd {

// The maker's API server (the build setting PND_API_BASE; "" when the
// build names no server).
QString builtInApiBase();
// Installed by the client configuration: its override of the API base, or
// "" for none.
void setApiBaseOverrideProvider(std::function<QString()> provider);
// The override when set, else the built-in base.
QString currentApiBase();

// "" for an empty or unparsable text, a scheme other than https (http for
// loopback), or a relative reference without a usable base; an absolute
// address as it is (trimmed); a relative one resolved against the base.
QString resolveApiUrl(const QString& text);

// Whether `url` has the scheme, host and port of the current API base.
bool isConfiguredApiHost(const QUrl& url);

// https, or http to 127.0.0.0/8, ::1 or "localhost".
bool isAcceptedApiScheme(const QUrl& url);

}  // namespace pnd
