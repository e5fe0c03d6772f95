#include "service_info/service_helpers.h"

#include "core/text.h"
#include "core/text_measures.h"
#include "platform/plugins.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace pnd {

std::optional<qint64> parseIntLoose(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(n);
  }
  if (value.is_number_integer()) return value.get<qint64>();
  if (value.is_number_float()) {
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

QString trimTrailingSlashes(QString text) {
  while (text.endsWith(u'/')) text.chop(1);
  return text;
}

bool openInExternalBrowser(const QUrl& url) {
  try {
    auto* opener = platform::plugins().urlOpener();
    return opener && opener->openUrl(url);
  } catch (...) {
    return false;
  }
}

}  // namespace pnd
