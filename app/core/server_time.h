#pragma once

// Times from the maker's server, as the writer reads them. The maker's API
// sends UTC; the writer reads Beijing time (UTC+8, no daylight saving)
// whatever zone this computer is set to.

#include <QDateTime>
#include <QString>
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

}  // namespace pnd
