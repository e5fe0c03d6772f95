#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace pnd {

// A point in time to the microsecond (QDateTime keeps only milliseconds).
// Stored files round-trip "2026-03-01T08:15:30.123456Z" exactly.
class MicroTime {
 public:
  using Duration = std::chrono::microseconds;
  using TimePoint = std::chrono::sys_time<Duration>;

  constexpr MicroTime() = default;
  constexpr explicit MicroTime(TimePoint tp) : tp_(tp) {}
  static constexpr MicroTime fromMicros(int64_t micros) { return MicroTime(TimePoint(Duration(micros))); }
  static MicroTime fromMillis(int64_t millis) { return fromMicros(millis * 1000); }

  // The current time from the process clock (injectable, see setClock).
  static MicroTime now();

  constexpr int64_t micros() const { return tp_.time_since_epoch().count(); }
  constexpr int64_t millis() const {
    const int64_t m = micros();
    return m >= 0 ? m / 1000 : -((-m + 999) / 1000);
  }
  constexpr TimePoint timePoint() const { return tp_; }

  // UTC with six fractional digits: 2026-03-01T08:15:30.123456Z
  QString toIsoUtc() const;
  // UTC with three fractional digits: 2026-03-01T08:15:30.123Z
  QString toIsoUtcMillis() const;
  // Local time with its offset: 2026-03-01T16:15:30.123456+08:00
  QString toIsoLocal() const;
  // Local time without a zone: 2026-03-01T16:15:30.123456, or with three
  // fractional digits when asked and the time falls on a whole millisecond.
  QString toIsoLocalWithoutZone(bool shortWhenWholeMillis = false) const;

  // Reads ISO-8601 date-times: "YYYY-MM-DDTHH:MM:SS", an optional fraction of
  // any length (kept to the microsecond, extra digits cut), and "Z", an
  // offset "+HH:MM"/"+HHMM", or nothing (then local time). A space may stand
  // for the "T". Anything else gives nothing.
  static std::optional<MicroTime> parseIso(const QString& text);

  constexpr auto operator<=>(const MicroTime&) const = default;
  MicroTime operator+(Duration d) const { return MicroTime(tp_ + d); }
  MicroTime operator-(Duration d) const { return MicroTime(tp_ - d); }
  Duration operator-(const MicroTime& o) const { return tp_ - o.tp_; }

  // Tests fix the clock; an empty function restores the system clock.
  using Clock = std::function<MicroTime()>;
  static void setClock(Clock clock);

 private:
  TimePoint tp_{};
};

}  // namespace pnd
