// The parameter page's arithmetic and field reading, and the endpoint
// editor's checks, as tables.
#include "model_settings/endpoint_draft.h"
#include "model_settings/param_values.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace pnd;

// Only blank text yields the default. The unreadable rows use a default of 24 and a minimum of 8
// to tell the two fallbacks apart, and "12a" would give 12 if its leading digits were accepted.
TEST(ParamValues, FieldReading) {
  struct Case {
    const char* text;
    int def, lo, hi, expected;
  } cases[] = {
      {"5", 1000, 20, 10000, 20},      // clamped up to the minimum
      {"", 128, 0, 256, 128},          // empty: the default
      {"   ", 16, 4, 60, 16},          // blank: the default
      {" 300 ", 128, 0, 256, 256},     // trimmed, clamped down
      {"abc", 24, 8, 48, 8},           // unreadable: the minimum
      {"12a", 24, 8, 48, 8},
      {"30", 24, 8, 48, 30},
      {"99999999999999999999", 1000, 20, 10000, 10000},  // too long for a number: still "a lot"
  };
  for (const auto& c : cases)
    EXPECT_EQ(readParamField(QString::fromLatin1(c.text), c.def, c.lo, c.hi), c.expected) << c.text;
}

TEST(ParamValues, SummaryRows) {
  // A window of 100 with a reserve of 256: the floor of 1024 tokens.
  auto rows = effectiveSummary({100, 256, 128, 24, 16});
  // Stops the test on a wrong count, because the checks below index rows by position.
  ASSERT_EQ(rows.size(), 9u);
  // K means 1024 tokens here: 100 * 1024 = 102400.
  EXPECT_EQ(rows[0].value, QStringLiteral("100K（102400 tokens）"));
  // 100K less 256K is negative, so the floor of 1024 tokens applies and shows as 1K.
  EXPECT_EQ(rows[2].value, QStringLiteral("1K"));
  // Whole K are cut, not rounded: 819 tokens is under 1024 and shows as 0K.
  EXPECT_EQ(rows[3].value, QStringLiteral("0K（到达就自动压缩）"));
  EXPECT_EQ(rows[4].value, QStringLiteral("0K（压缩时原样保留）"));
  // The exact token counts behind the two 0K rows: 80% of 1024 is 819.2 and 16% is 163.84, both
  // cut to whole tokens.
  EXPECT_EQ(compactionTriggerTokens(100, 256), 819);
  EXPECT_EQ(keepRecentTokens(100, 256), 163);
  // The defaults.
  rows = effectiveSummary({});
  // 1000K less 128K leaves 872K. Of that, 80% is 697.6, 16% is 139.52 and 60% is 523.2; rounding
  // to nearest would show 698 and 140 instead of 697 and 139.
  const QStringList expected{QStringLiteral("1000K（1024000 tokens）"), QStringLiteral("128K"), QStringLiteral("872K"),
                             QStringLiteral("697K（到达就自动压缩）"), QStringLiteral("139K（压缩时原样保留）"),
                             QStringLiteral("523K（每轮最多带上这么多）"), QStringLiteral("128K"),
                             QStringLiteral("24K（超过会掐掉中间）"), QStringLiteral("16步（一轮最多执行几步）")};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rows[i].value, expected[i]) << i;
  EXPECT_EQ(compactionStatus(false, 1000, 128), QStringLiteral("已关闭：不会再自动压缩"));
  // Must agree with the 697K trigger row above for the same window and reserve.
  EXPECT_EQ(compactionStatus(true, 1000, 128), QStringLiteral("已启用：最多带到 697 K 就压缩一次"));
  EXPECT_EQ(topPSummary(0.5), QStringLiteral("0.50（已生效）"));
  EXPECT_EQ(topPSummary(1.0), QStringLiteral("1.00（不裁剪）"));
  EXPECT_EQ(temperatureText(1.0), QStringLiteral("1.0"));
}

// Each refused row breaks a single field and keeps the others valid, so the expected message can
// come from that field's check alone.
TEST(EndpointDraftChecks, RefusalsAndRecord) {
  struct Case {
    const char* name;
    const char* url;
    const char* key;
    const char* model;
    QString error;  // empty: accepted
  } cases[] = {
      {"  ", "https://a.example/v1", "", "m", kEndpointNameMissing},
      {"n", "", "", "m", kEndpointUrlInvalid},
      {"n", "HTTPS://a.example/v1", "", "m", kEndpointUrlInvalid},  // case-sensitive
      {"n", "ftp://a.example", "", "m", kEndpointUrlInvalid},
      {"n", "httpx://a.example", "", "m", kEndpointUrlInvalid},
      {"n", "http://", "", "m", kEndpointHostMissing},
      {"n", "https:///v1", "", "m", kEndpointHostMissing},
      {"n", "https://a.example/v1", "", "  ", kEndpointModelMissing},
      {"n", "https://a.example/v1", "sk-1\nInjected: x", "m", kEndpointKeyInvalid},
      {"n", "https://a.example/v1", "sk-\x01", "m", kEndpointKeyInvalid},
      {"n", "   https://a.example/v1", "", "m", QString()},  // trimmed before the check
  };
  for (const auto& c : cases) {
    // The protocol keeps its default, and Latin-1 carries the newline and the \x01 byte into the
    // key unchanged.
    EndpointDraft d{QString::fromLatin1(c.name), QString::fromLatin1(c.url), QString::fromLatin1(c.key),
                    QString::fromLatin1(c.model)};
    const auto out = checkEndpointDraft(d, {});
    if (c.error.isEmpty()) {
      EXPECT_TRUE(std::holds_alternative<EndpointConfig>(out)) << c.url;
    } else {
      // Must stop on failure: std::get on the wrong alternative throws.
      ASSERT_TRUE(std::holds_alternative<QString>(out)) << c.url;
      EXPECT_EQ(std::get<QString>(out), c.error) << c.url;
    }
  }
  // Every text field is padded to show that the stored values are trimmed, and a non-empty second
  // argument is kept as the id.
  const auto made = checkEndpointDraft({QStringLiteral(" 我的 "), QStringLiteral(" http://127.0.0.1:9/v1 "),
                                        QStringLiteral(" sk-x "), QStringLiteral(" m1 "), Protocol::anthropic},
                                       QStringLiteral("custom-7"));
  // Refers into the variant, so made has to outlive e.
  const auto& e = std::get<EndpointConfig>(made);
  EXPECT_EQ(e.id, QStringLiteral("custom-7"));
  EXPECT_EQ(e.name, QStringLiteral("我的"));
  EXPECT_EQ(e.baseUrl, QStringLiteral("http://127.0.0.1:9/v1"));
  EXPECT_EQ(e.apiKey, QStringLiteral("sk-x"));
  EXPECT_EQ(e.modelId, QStringLiteral("m1"));
  EXPECT_EQ(e.protocol, Protocol::anthropic);
  // Taken by value because the returned variant is a temporary. The empty second argument asks for
  // a new id.
  const auto fresh = std::get<EndpointConfig>(checkEndpointDraft(
      {QStringLiteral("n"), QStringLiteral("https://a.example"), QString(), QStringLiteral("m")}, {}));
  EXPECT_TRUE(fresh.id.startsWith(QStringLiteral("custom-")));
  // Skips the 7 characters of "custom-". A millisecond clock would give about 1.7e12 and fail this
  // bound.
  EXPECT_GT(fresh.id.mid(7).toLongLong(), 1'700'000'000'000'000LL);  // microseconds
  // An empty key is stored as no value, not as an empty string.
  EXPECT_FALSE(fresh.apiKey.has_value());
  // Endpoints added in quick succession (many in one millisecond) never
  // share an id, and each still reads as a time in microseconds.
  QSet<QString> ids;
  qint64 previous = 0;
  for (int i = 0; i < 2000; ++i) {
    const QString id = newCustomEndpointId();
    ids.insert(id);
    const qint64 micros = id.mid(7).toLongLong();
    // Strictly greater, so two calls within one clock tick must still advance. An unreadable
    // suffix converts to 0 and fails here too.
    EXPECT_GT(micros, previous);
    previous = micros;
  }
  EXPECT_EQ(ids.size(), 2000);
}
