/*
 * Converts between a microsecond count since 1970 UTC and ISO-8601 text, using its own calendar
 * arithmetic so that no digit below the millisecond is lost. Writing shifts the count by a zone
 * offset, splits it into days and time of day and prints the fields; parsing runs the same steps
 * backwards and subtracts the offset. The local offset is looked up for the instant concerned, as
 * it can change over the year. The replaceable clock behind now() is the shared state and sits
 * behind a mutex.
 */
#include "core/micro_time.h"

#include <QDateTime>
#include <QMutex>
#include <QRegularExpression>
#include <QTimeZone>
#include <ctime>

namespace pnd {
namespace {

QMutex& clockMutex() {
  static QMutex m;
  return m;
}
MicroTime::Clock& clockSlot() {
  static MicroTime::Clock c;
  return c;
}

struct Civil {
  int64_t y;
  unsigned m, d;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
Civil civilFromDays(int64_t z) {
  // Moves day 0 to 0000-03-01, so years start in March and a leap day comes last. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, which is month
  // index 10, so January 1; the final step adds one to 1969 for January and February.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, matching the March-based years of
  // civilFromDays, whose exact inverse this is for real dates.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

enum class Zone { zulu, offset, none };

QString format(int64_t micros, int offsetSeconds, int fractionDigits, Zone zone) {
  const int64_t local = micros + int64_t(offsetSeconds) * 1'000'000;
  // Rounds down, not towards zero, so the fraction and the time of day stay non-negative before
  // 1970: -1 microsecond gives second -1, fraction 999999, day -1 and second 86399, printed as
  // 1969-12-31T23:59:59.999999.
  int64_t secs = local >= 0 ? local / 1'000'000 : -((-local + 999'999) / 1'000'000);
  const int64_t frac = local - secs * 1'000'000;
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  const int64_t sod = secs - days * 86400;
  const Civil c = civilFromDays(days);
  QString out = QStringLiteral("%1-%2-%3T%4:%5:%6")
                    .arg(c.y, 4, 10, QChar(u'0'))
                    .arg(c.m, 2, 10, QChar(u'0'))
                    .arg(c.d, 2, 10, QChar(u'0'))
                    .arg(sod / 3600, 2, 10, QChar(u'0'))
                    .arg((sod / 60) % 60, 2, 10, QChar(u'0'))
                    .arg(sod % 60, 2, 10, QChar(u'0'));
  // Three digits cut the fraction and do not round it: 123999 prints as .123, so the text never
  // runs ahead of the time.
  if (fractionDigits == 6)
    out += QStringLiteral(".%1").arg(frac, 6, 10, QChar(u'0'));
  else if (fractionDigits == 3)
    out += QStringLiteral(".%1").arg(frac / 1000, 3, 10, QChar(u'0'));
  if (zone == Zone::zulu) return out + u'Z';
  if (zone == Zone::none) return out;
  const int off = offsetSeconds;
  const int a = off < 0 ? -off : off;
  return out + QStringLiteral("%1%2:%3").arg(QChar(off < 0 ? u'-' : u'+')).arg(a / 3600, 2, 10, QChar(u'0')).arg((a / 60) % 60, 2, 10, QChar(u'0'));
}

int localOffsetSecondsAt(int64_t micros) {
  // localtime_r uses the zone the process has loaded; Qt's conversion loads
  // it again on every call (a look at the zone file under a lock), which
  // made reading hundreds of novels' times one after another even on many
  // threads. Qt's own conversions elsewhere keep the loaded zone current.
  const int64_t floorSeconds = micros >= 0 ? micros / 1'000'000 : -((-micros + 999'999) / 1'000'000);
  const time_t seconds = time_t(floorSeconds);
  tm local{};
  if (localtime_r(&seconds, &local)) return int(local.tm_gmtoff);
  return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC).toLocalTime().offsetFromUtc();
}

}  // namespace

MicroTime MicroTime::now() {
  {
    QMutexLocker lock(&clockMutex());
    // The clock function runs with the mutex held, so it must not call now() or setClock itself.
    if (clockSlot()) return clockSlot()();
  }
  return MicroTime(std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()));
}

void MicroTime::setClock(Clock clock) {
  QMutexLocker lock(&clockMutex());
  clockSlot() = std::move(clock);
}

QString MicroTime::toIsoUtc() const { return format(micros(), 0, 6, Zone::zulu); }
QString MicroTime::toIsoUtcMillis() const { return format(micros(), 0, 3, Zone::zulu); }
QString MicroTime::toIsoLocal() const { return format(micros(), localOffsetSecondsAt(micros()), 6, Zone::offset); }

QString MicroTime::toIsoLocalWithoutZone(bool shortWhenWholeMillis) const {
  // The short form is taken only when it loses nothing: 123000 microseconds print as .123, 123456
  // keep all six digits.
  const int digits = shortWhenWholeMillis && micros() % 1000 == 0 ? 3 : 6;
  return format(micros(), localOffsetSecondsAt(micros()), digits, Zone::none);
}

std::optional<MicroTime> MicroTime::parseIso(const QString& text) {
  static const QRegularExpression re(QStringLiteral(
      "^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2}):(\\d{2})(?:[.,](\\d+))?(Z|z|[+-]\\d{2}:?\\d{2})?$"));
  const auto m = re.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
  const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
  // Second 60 is let through for leap seconds and simply rolls over: 23:59:60 becomes 00:00:00 of
  // the next day.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // Reject dates like 02-30 by checking the round trip of the day count.
  const int64_t days = daysFromCivil(y, unsigned(mo), unsigned(d));
  const Civil back = civilFromDays(days);
  // 2026-02-30 comes back as 03-02 and is refused here.
  if (back.m != unsigned(mo) || back.d != unsigned(d)) return std::nullopt;
  int64_t fracMicros = 0;
  if (m.capturedLength(7) > 0) {
    // Pads or cuts to six digits so the number reads as microseconds: "5" becomes 500000,
    // "1234567" becomes 123456.
    QString f = m.captured(7).left(6);
    while (f.size() < 6) f += u'0';
    fracMicros = f.toLongLong();
  }
  int64_t micros = ((days * 86400) + h * 3600 + mi * 60 + s) * int64_t(1'000'000) + fracMicros;
  const QString zone = m.captured(8);
  if (zone.isEmpty()) {
    // Local wall time: find the offset that applies at that wall time.
    const int off = localOffsetSecondsAt(micros);
    // The first offset was looked up as if the wall time were UTC, which can land on the wrong
    // side of a clock change. The second lookup uses this corrected guess: 16:15 at +08:00 gives a
    // guess of 08:15 UTC, and the offset there is the one subtracted.
    int64_t guess = micros - int64_t(off) * 1'000'000;
    const int off2 = localOffsetSecondsAt(guess);
    micros -= int64_t(off2) * 1'000'000;
  } else if (zone != QStringLiteral("Z") && zone != QStringLiteral("z")) {
    QString digits = zone.mid(1);
    digits.remove(u':');
    const int oh = digits.left(2).toInt(), om = digits.mid(2, 2).toInt();
    if (oh > 23 || om > 59) return std::nullopt;
    const int64_t off = (oh * 3600 + om * 60) * int64_t(1'000'000);
    // A zone ahead of UTC is subtracted: 16:15+08:00 is 08:15 UTC.
    micros += zone.startsWith(u'-') ? off : -off;
  }
  return fromMicros(micros);
}

}  // namespace pnd
