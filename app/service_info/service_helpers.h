#pragma once

// Small functions the service-information screens share: server times read
// as Beijing wall-clock time, lenient integers from the maker's JSON, API
// bases without trailing slashes, and handing an address to the browser.
//
// The maker's API sends UTC; the writer reads Beijing time (UTC+8, no
// daylight saving) whatever zone this computer is set to.

#include "core/json.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace pnd {

// A server time as Beijing wall-clock time: a UTC QDateTime whose calendar
// fields read as the clock in Beijing. A time without a zone counts as UTC;
// "Z", "z" and offsets "+08:00" / "+0800" are honoured; a blank may stand
// for the "T". None for a blank text, a date without a time, or anything
// that is not a valid date and time.
std::optional<QDateTime> parseServerTimeAsBeijing(const std::optional<QString>& text);

// 2026-03-07; "—" when the text does not parse.
QString formatBeijingDate(const std::optional<QString>& text);
// 2026-03-07 09:05; `fallback` when the text does not parse.
QString formatBeijingDateTime(const std::optional<QString>& text, const QString& fallback = QStringLiteral("—"));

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
