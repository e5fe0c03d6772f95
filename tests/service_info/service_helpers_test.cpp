// Server times read as Beijing time, lenient integers, trailing slashes and
// the filing rows of the About page.
#include "service_info/filings.h"
#include "service_info/service_helpers.h"

#include <gtest/gtest.h>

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

TEST(ParseIntLoose, Table) {
  struct Case {
    const char* name;
    Json value;
    std::optional<qint64> expected;
  };
  const std::vector<Case> cases = {
      {"integer", Json(42), 42},
      {"negative integer", Json(-7), -7},
      {"text with a blank", Json("42 "), 42},
      {"text with blanks around", Json(" \t2048\n"), 2048},
      {"fraction toward zero", Json(42.9), 42},
      {"negative fraction toward zero", Json(-42.9), -42},
      {"text of a fraction", Json("42.9"), std::nullopt},
      {"empty text", Json(""), std::nullopt},
      {"words", Json("很多"), std::nullopt},
      {"true", Json(true), std::nullopt},
      {"null", Json(nullptr), std::nullopt},
      {"object", Json::object(), std::nullopt},
      {"array", Json::array({1}), std::nullopt},
      {"too large unsigned", Json(std::uint64_t(18446744073709551615ull)), std::nullopt},
      {"too large fraction", Json(1e300), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseIntLoose(c.value), c.expected);
  }
}

TEST(TrimTrailingSlashes, Table) {
  EXPECT_EQ(trimTrailingSlashes(QStringLiteral("a/b//")), QStringLiteral("a/b"));
  EXPECT_EQ(trimTrailingSlashes(QStringLiteral("https://api.example.com/api/v1/")),
            QStringLiteral("https://api.example.com/api/v1"));
  EXPECT_EQ(trimTrailingSlashes(QStringLiteral("///")), QString());
  EXPECT_EQ(trimTrailingSlashes(QStringLiteral("/a/b")), QStringLiteral("/a/b"));
}

TEST(FilingRows, WithoutFilingsEveryNumberIsPending) {
  const QList<FilingRow> rows = filingRows(std::nullopt, QString());
  const QList<FilingRow> expected = {
      {"filings-operator", "运营主体", "备案办理中"},
      {"filings-icp", "ICP 备案号", "备案办理中"},
      {"filings-app-icp", "App 备案号", "备案办理中", true},
      {"filings-models-empty", "所用模型", "备案办理中"},
  };
  EXPECT_EQ(rows, expected);
}

TEST(FilingRows, DeliveredFilings) {
  Filings f;
  f.icp = QStringLiteral(" 京ICP备00000000号-1 ");
  f.appIcp = QStringLiteral("京ICP备00000000号-2A");
  f.police = QStringLiteral("京公网安备 00000000000000号");
  f.algorithm = QStringLiteral(" \u3000");
  f.models = {{QStringLiteral("写作模型"), QStringLiteral(" 网信算备0001 "), QString()},
              {QStringLiteral("对话模型"), QString(), QStringLiteral(" 深度合成 ")},
              {QStringLiteral("改写模型"), QStringLiteral("网信算备0003"), QStringLiteral("上线备案")}};
  const QList<FilingRow> rows = filingRows(f, QStringLiteral(" 某某文化有限公司 "));
  const QList<FilingRow> expected = {
      {"filings-operator", "运营主体", "某某文化有限公司"},
      {"filings-icp", "ICP 备案号", "京ICP备00000000号-1"},
      {"filings-app-icp", "App 备案号", "京ICP备00000000号-2A", true},
      // The blank algorithm number hides its row; police is never shown.
      {"filings-model-0", "写作模型", "备案号：网信算备0001"},
      {"filings-model-1", "对话模型", "备案办理中　·　深度合成"},
      {"filings-model-2", "改写模型", "备案号：网信算备0003　·　上线备案"},
  };
  EXPECT_EQ(rows, expected);

  f.algorithm = QStringLiteral(" 网信算备1100 ");
  EXPECT_EQ(filingRows(f, QString())[3], (FilingRow{"filings-algorithm", "算法备案号", "网信算备1100"}));
}
