#pragma once

#include "core/micro_time.h"

#include <QString>
#include <optional>

namespace pnd {

// A time as the project records keep it: the application writes local times
// without a zone designator ("2026-03-01T16:15:30.123", three more digits
// when the microseconds are not zero); a time read with "Z" or an offset stays
// a UTC time and is written back with a final "Z".
struct StoredTime {
  MicroTime at;
  bool utc = false;

  static StoredTime now() { return StoredTime{MicroTime::now(), false}; }
  QString toText() const;
  // Full ISO-8601 date-time; nothing when the text does not parse.
  static std::optional<StoredTime> parse(const QString& text);

  bool operator==(const StoredTime&) const = default;
};

}  // namespace pnd
