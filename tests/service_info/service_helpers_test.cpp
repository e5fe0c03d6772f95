// Lenient integers, version order, trailing slashes and the filing rows of the About page.
#include "service_info/filings.h"
#include "service_info/service_helpers.h"

#include <gtest/gtest.h>

using namespace pnd;

// JSON integers pass through, fractional numbers are cut toward zero, and text must be a whole
// integer once the blanks around it are gone. So the number 42.9 gives 42, while the text "42.9"
// gives nothing. Booleans, null, objects and arrays give nullopt too, and so do numbers outside
// qint64: 18446744073709551615 must not wrap round to -1.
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
    // Names the row in a failure message, since the loop reports the same source line for all of
    // them.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseIntLoose(c.value), c.expected);
  }
}

// Parts are compared as numbers, so 1.0.10 is newer than 1.0.9 although text order says the
// opposite. A missing part counts as zero (1.2 equals 1.2.0), leading zeros and outer blanks do
// not matter, and a part may exceed 32 bits. An empty part, an empty text or a suffix such as -rc1
// makes the pair incomparable, which is nullopt and not 0.
TEST(CompareVersionTexts, Table) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> expected;
  };
  const std::vector<Case> cases = {
      {"1.0.10", "1.0.9", 1},         {"0.9.12", "1.0.0", -1}, {"1.2", "1.2.0", 0},
      {" 1.02 ", "1.2", 0},           {"1.0.10000000000", "1.0.9", 1},
      {"2.0.0-rc1", "1.0.0", std::nullopt}, {"", "1.0", std::nullopt}, {"1..2", "1.2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compareVersionTexts(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(TrimTrailingSlashes, Table) {
  EXPECT_EQ(trimTrailingSlashes(QStringLiteral("a/b//")), QStringLiteral("a/b"));
  EXPECT_EQ(trimTrailingSlashes(QStringLiteral("https://api.example.com/api/v1/")),
            QStringLiteral("https://api.example.com/api/v1"));
  // Nothing but slashes shrinks to the empty string; no single root slash is kept.
  EXPECT_EQ(trimTrailingSlashes(QStringLiteral("///")), QString());
  EXPECT_EQ(trimTrailingSlashes(QStringLiteral("/a/b")), QStringLiteral("/a/b"));
}

TEST(FilingRows, WithoutFilingsEveryNumberIsPending) {
  // With no filings at all there is one row standing for the models and no algorithm row.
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
  // U+3000 is the full-width blank of Chinese text. It has to be trimmed like the ASCII space for
  // this value to count as empty.
  f.algorithm = QStringLiteral(" \u3000");
  // The three models cover a number alone, a note alone and both together. A missing number
  // becomes the pending text, a note follows after the dot, and both are trimmed first.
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
  // The algorithm row sits between the App row and the models, hence index 3. The operator is
  // empty here and does not affect that position.
  EXPECT_EQ(filingRows(f, QString())[3], (FilingRow{"filings-algorithm", "算法备案号", "网信算备1100"}));
}
