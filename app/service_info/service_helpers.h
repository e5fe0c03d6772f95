#pragma once

// Small functions the service-information screens share: lenient integers
// from the maker's JSON, API bases without trailing slashes, and handing an
// address to the browser. Server times are read by core/server_time.h.

#include "core/json.h"
#include "core/server_time.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace pnd {

// An integer as it is, another number truncated toward zero, a text trimmed
// and read as a decimal integer; none for anything else (and for numbers
// outside the 64-bit range).
std::optional<qint64> parseIntLoose(const Json& value);

// "a/b//" → "a/b".
QString trimTrailingSlashes(QString text);

// Opens an address in the external browser, never inside the application;
// true when the platform's opener took it.
using ExternalUrlOpener = std::function<bool(const QUrl& url)>;
bool openInExternalBrowser(const QUrl& url);

}  // namespace pnd
