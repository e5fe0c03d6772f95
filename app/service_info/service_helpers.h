#pragma once

// Small functions the service-information screens share: lenient integers
// from the maker's JSON, API bases without trailing slashes, and handing an
// address to the browser. Server times are read by core/server_time.h.

#include "core/json.h"
#include "core/server_time.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace pnd {

// An integer as it is, another number truncated toward zero, a text trimmed
// and read as a decimal integer; none for anything else (and for numbers
// outside the 64-bit range).
std::optional<qint64> parseIntLoose(const Json& value);

// Dotted version texts: equal when both parse into the same number of
// parts with equal values (1.02 equals 1.2, not 1.2.0); a text that does not
// parse equals only itself. An empty text equals nothing.
bool versionsEqual(const std::optional<QString>& a, const std::optional<QString>& b);
// "1.2.9" → {1, 2, 9}; none unless every part is ASCII digits.
std::optional<QList<qint64>> parseVersionParts(const QString& text);
// The order of two dotted versions, part by part as 64-bit numbers, a
// missing part counting as 0 (1.2 and 1.2.0 are level): -1, 0 or 1; none
// when either (trimmed) does not parse.
std::optional<int> compareVersionTexts(const QString& a, const QString& b);

// The digest trimmed and lower-cased when it is 64 (32) hex digits; none
// otherwise.
std::optional<QString> isSha256Hex(const std::optional<QString>& value);
std::optional<QString> isMd5Hex(const std::optional<QString>& value);

// "a/b//" → "a/b".
QString trimTrailingSlashes(QString text);

// Opens an address in the external browser, never inside the application;
// true when the platform's opener took it.
using ExternalUrlOpener = std::function<bool(const QUrl& url)>;
bool openInExternalBrowser(const QUrl& url);

}  // namespace pnd
