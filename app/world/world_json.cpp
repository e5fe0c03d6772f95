/*
 * Reads values from loosely typed JSON without failing: a value of an unexpected type becomes a
 * fallback, zero or an empty result. worldField picks the value, and the converters below it turn
 * that value into text, numbers or times.
 */
#include "world/world_json.h"

#include "core/text.h"

#include <cmath>
#include <cstdint>

namespace pnd {

namespace {
const Json kNull;
}

// The result refers into obj or to the shared null, so obj must outlive it. A null value counts as
// missing: with "a" null and "b" 1, asking for both gives 1.
const Json& worldField(const Json& obj, std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return kNull;
  for (const char* key : keys) {
    const auto it = obj.find(key);
    if (it != obj.end() && !it->is_null()) return *it;
  }
  return kNull;
}

QString asText(const Json& value, const QString& fallback) {
  if (value.is_string()) return fromStd(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  // nlohmann writes the shortest form that reads back and keeps ".0" on a
  // whole real, as the files' other readers do.
  if (value.is_number()) return QString::fromUtf8(dumpJson(value));
  return fallback;
}

Json asMap(const Json& value) {
  if (!value.is_object()) return Json::object();
  return value;
}

int64_t worldIntOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return 0;
    // Clamped before the cast, because converting a double outside the range of int64_t is
    // undefined.
    if (d >= 9.2e18 || d <= -9.2e18) return d > 0 ? INT64_MAX : INT64_MIN;
    return int64_t(std::trunc(d));
  }
  if (value.is_string()) {
    bool ok = false;
    const qlonglong n = trimmed(fromStd(value.get<std::string>())).toLongLong(&ok, 10);
    // The whole text must be an integer: " 42 " gives 42, but "12.5" gives 0, although the number
    // 12.5 gives 12.
    return ok ? n : 0;
  }
  return 0;
}

std::optional<MicroTime> asTime(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString text = fromStd(value.get<std::string>());
  if (text.isEmpty()) return std::nullopt;
  return MicroTime::parseIso(text);
}

MicroTime timeField(const Json& value, MicroTime fallback) {
  if (value.is_string()) return MicroTime::parseIso(trimmed(fromStd(value.get<std::string>()))).value_or(fallback);
  if (value.is_number()) {
    const double ms = value.is_number_float() ? std::trunc(value.get<double>()) : double(value.get<int64_t>());
    // Tested before the cast. The largest accepted value is 8.64e18 in microseconds, which still
    // fits int64_t.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) return fallback;
    return MicroTime::fromMillis(int64_t(ms));
  }
  return fallback;
}

QString worldTimeText(const MicroTime& time) {
  const int64_t m = time.micros();
  return (m % 1000 == 0) ? time.toIsoUtcMillis() : time.toIsoUtc();
}

}  // namespace pnd
