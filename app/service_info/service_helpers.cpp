/*
 * Holds stateless helpers that read loosely typed input strictly. Numbers, dotted versions and
 * digests are trimmed and checked in full, and input that doesn't fit gives an empty optional
 * instead of a guess. The two version comparisons share one parser but treat a missing part
 * differently.
 */
#include "service_info/service_helpers.h"

#include "core/text.h"
#include "core/text_measures.h"
#include "platform/plugins.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace pnd {

std::optional<qint64> parseIntLoose(const Json& value) {
  if (value.is_number_unsigned()) {
    // Tested first because the JSON library's is_number_integer also accepts unsigned values, and
    // those above the signed maximum must be refused, not wrapped.
    const auto n = value.get<std::uint64_t>();
    if (n > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(n);
  }
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_float()) {
    // Truncation goes toward zero, so -3.9 gives -3. NaN and infinity survive it and are refused
    // by the check below.
    const double d = std::trunc(value.get<double>());
    // 2^63 itself does not fit; every double below it does.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    return qint64(d);
  }
  if (value.is_string()) {
    bool ok = false;
    const qint64 n = trimmed(QString::fromStdString(value.get<std::string>())).toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

std::optional<QList<qint64>> parseVersionParts(const QString& text) {
  QList<qint64> parts;
  for (const QString& part : text.split(u'.')) {
    if (part.isEmpty()) return std::nullopt;
    for (QChar c : part)
      if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    // Digits alone aren't enough: a part too large for 64 bits leaves ok false and the whole
    // version is refused.
    const qint64 n = part.toLongLong(&ok);
    if (!ok) return std::nullopt;
    parts.append(n);
  }
  return parts;
}

std::optional<int> compareVersionTexts(const QString& a, const QString& b) {
  const auto pa = parseVersionParts(trimmed(a));
  const auto pb = parseVersionParts(trimmed(b));
  if (!pa || !pb) return std::nullopt;
  for (qsizetype i = 0; i < std::max(pa->size(), pb->size()); ++i) {
    // Parts compare as numbers, so 1.2 comes before 1.10 (2 < 10), where a text order would
    // reverse them.
    const qint64 x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool versionsEqual(const std::optional<QString>& a, const std::optional<QString>& b) {
  const QString ta = trimmed(a.value_or(QString()));
  const QString tb = trimmed(b.value_or(QString()));
  if (ta.isEmpty() || tb.isEmpty()) return false;
  const auto pa = parseVersionParts(ta);
  const auto pb = parseVersionParts(tb);
  if (!pa || !pb) return ta == tb;
  // List equality includes the length, so 1.2 and 1.2.0 differ here although compareVersionTexts
  // gives 0 for them.
  return *pa == *pb;
}

namespace {
std::optional<QString> hexDigestOf(const std::optional<QString>& value, int length) {
  if (!value) return std::nullopt;
  const QString t = trimmed(*value).toLower();
  if (t.size() != length) return std::nullopt;
  for (QChar c : t)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return std::nullopt;
  return t;
}
}  // namespace

std::optional<QString> isSha256Hex(const std::optional<QString>& value) { return hexDigestOf(value, 64); }
std::optional<QString> isMd5Hex(const std::optional<QString>& value) { return hexDigestOf(value, 32); }

QString trimTrailingSlashes(QString text) {
  while (text.endsWith(u'/')) text.chop(1);
  return text;
}

bool openInExternalBrowser(const QUrl& url) {
  // An exception from the platform's opener counts as "not opened", so callers only have to handle
  // false.
  try {
    auto* opener = platform::plugins().urlOpener();
    return opener && opener->openUrl(url);
  } catch (...) {
    return false;
  }
}

}  // namespace pnd
