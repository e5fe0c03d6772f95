// Server times read as Beijing time.
#include "core/server_time.h"

#include <gtest/gtest.h>
#include <vector>

using namespace pnd;

namespace {

struct TimeCase {
  const char* name;
  std::optional<QString> text;
  QString date;      // formatBeijingDate
  QString dateTime;  // formatBeijingDateTime with the default fallback
};

}  // namespace

TEST(BeijingTime, ReadsServerTimesAcrossDateLines) {
  const std::vector<TimeCase> cases = {
      {"no zone counts as UTC, crossing midnight", QStringLiteral("2026-01-31T20:30:00"), "2026-02-01",
       "2026-02-01 04:30"},
      {"Beijing offset kept", QStringLiteral("2026-01-31T20:30:00+08:00"), "2026-01-31", "2026-01-31 20:30"},
      {"lower-case z is UTC", QStringLiteral("2026-01-31T20:30:00z"), "2026-02-01", "2026-02-01 04:30"},
      {"upper-case Z", QStringLiteral("2026-01-31T20:30:00Z"), "2026-02-01", "2026-02-01 04:30"},
      {"offset without colon", QStringLiteral("2026-01-31T20:30:00+0800"), "2026-01-31", "2026-01-31 20:30"},
      {"year end", QStringLiteral("2025-12-31T16:00:00Z"), "2026-01-01", "2026-01-01 00:00"},
      {"into a leap day", QStringLiteral("2024-02-28T16:30:00Z"), "2024-02-29", "2024-02-29 00:30"},
      {"west of Greenwich, two days on the calendar", QStringLiteral("2026-03-01T20:00:00-05:00"), "2026-03-02",
       "2026-03-02 09:00"},
      {"east of Beijing, back into the day before", QStringLiteral("2026-03-01T02:00:00+14:00"), "2026-02-28",
       "2026-02-28 20:00"},
      {"blank for T, fraction, surrounding blanks", QStringLiteral("  2026-03-07 01:05:09.987654 "), "2026-03-07",
       "2026-03-07 09:05"},
      {"minutes only", QStringLiteral("2026-03-07T01:05"), "2026-03-07", "2026-03-07 09:05"},
      {"none", std::nullopt, "—", "—"},
      {"blank", QStringLiteral(" \u3000 "), "—", "—"},
      {"a date without a time", QStringLiteral("2026-01-31"), "—", "—"},
      {"not a time", QStringLiteral("昨天下午"), "—", "—"},
      {"no such day", QStringLiteral("2026-02-30T10:00:00Z"), "—", "—"},
      {"no such hour", QStringLiteral("2026-01-31T25:00:00Z"), "—", "—"},
      {"hour-only offset", QStringLiteral("2026-01-31T20:30:00+08"), "—", "—"},
      {"offset out of range", QStringLiteral("2026-01-31T20:30:00+25:00"), "—", "—"},
      {"two zones", QStringLiteral("2026-01-31T20:30:00Z+08:00"), "—", "—"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatBeijingDate(c.text), c.date);
    EXPECT_EQ(formatBeijingDateTime(c.text), c.dateTime);
    const std::optional<QDateTime> t = parseServerTimeAsBeijing(c.text);
    EXPECT_EQ(t.has_value(), c.date != QStringLiteral("—"));
    // The result is a UTC time whose fields are the Beijing wall clock.
    if (t) {
      EXPECT_EQ(t->timeSpec(), Qt::UTC);
    }
  }
}

TEST(BeijingTime, FallbackIsTheCallersWhenGiven) {
  EXPECT_EQ(formatBeijingDateTime(QStringLiteral("下周一"), QStringLiteral("下周一")), QStringLiteral("下周一"));
  EXPECT_EQ(formatBeijingDateTime(std::nullopt, QString()), QString());
  // The zone of this computer plays no part.
  const QByteArray oldTz = qgetenv("TZ");
  qputenv("TZ", "America/New_York");
  EXPECT_EQ(formatBeijingDateTime(QStringLiteral("2026-07-01T23:59:00Z")), QStringLiteral("2026-07-02 07:59"));
  if (oldTz.isEmpty()) qunsetenv("TZ");
  else qputenv("TZ", oldTz);
}
