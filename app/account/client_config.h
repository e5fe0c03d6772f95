#pragma once

// The rules of the client configuration the maker's server may deliver:
// which API base address may become the override (https, on the build's
// allow-list), how a device limit is read, and the integrity tag of
// client_config.json. The tag is keyed with a build setting shipped in
// every client, so it only guards against accidental edits, never against
// someone who wants to change the file; an override therefore needs a
// verified signature (a trust anchor in the build) to be applied at all.

#include "core/json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct ApiHostAllowList {
  QStringList hosts;     // exact host names
  QStringList suffixes;  // each starting with "."
  // The build's lists (PND_API_ALLOWED_HOSTS / PND_API_ALLOWED_SUFFIXES).
  static ApiHostAllowList builtIn();
};

bool isAllowedApiHost(const QString& host, const ApiHostAllowList& allow);

struct ApiBaseCheck {
  std::optional<QString> reason;   // set when refused
  std::optional<QString> cleaned;  // set when valid
};
// `value` null: not delivered (neither reason nor address).
ApiBaseCheck validateApiBase(const Json* value, const ApiHostAllowList& allow);
// For log lines: scheme://host, or a description without the address.
QString describeApiBase(const Json* value);

// A whole number from 1 to 100, else none.
std::optional<int> parseMaxDevices(const Json* value);

// Keys sorted by UTF-16 code units, no white space outside texts.
QString canonicalJson(const Json& value);
// HMAC-SHA-256 (hex) of the file object's covered fields.
QString clientConfigIntegrityTag(const Json& file, const QByteArray& key = {});
// The build's integrity key (PND_CLIENT_CONFIG_INTEGRITY_KEY).
QByteArray builtInIntegrityKey();
// The build's context text signed with the configuration.
QString clientConfigPrefix();

}  // namespace pnd
