// Canonical JSON, the protocol's hashes, ids and project-relative paths.
#include "writing/protocol/protocol_primitives.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Expected hashes come straight from Qt as lower-case hex, so they don't depend on the hash
// functions under test.
QString sha(const QByteArray& b) { return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex()); }

Json parsed(const char* text) { return Json::parse(text); }

}  // namespace

TEST(CanonicalJson, WritesTheCanonicalText) {
  Json bab = Json::object();
  bab["b"] = 1;
  bab["a"] = 2;
  bab["B"] = 3;
  // The first UTF-16 unit of U+1F600 is D83D, below FF5E, so it goes first. Comparing UTF-8 bytes
  // would put EF before F0 and reverse the pair, as would keeping the insertion order.
  Json astral = Json::object();
  astral["\xEF\xBD\x9E"] = 1;      // U+FF5E
  astral["\xF0\x9F\x98\x80"] = 2;  // U+1F600: a surrogate pair sorts before U+FF5E in UTF-16
  // Integers must not pass through a double: 9007199254740993 is 2^53 + 1 and would be rounded.
  // Whole doubles keep their ".0", so 1.0 and 1 stay different texts. A large double such as
  // 1.2345678901234568e20 is written out in full, while 1e21 takes an exponent.
  const struct {
    Json value;
    std::string expected;
  } cases[] = {
      {bab, R"({"B":3,"a":2,"b":1})"},
      {astral, "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\x9E\":1}"},
      {parsed(R"({"z":{"y":[3,{"b":null,"a":true}],"x":false}})"), R"({"z":{"x":false,"y":[3,{"a":true,"b":null}]}})"},
      {Json(std::string("q\"b\\s/\b\t\n\f\r\x0b\x01\x1f\x7f")), "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u000b\\u0001\\u001f\x7f\""},
      {Json(std::string("人物库 \xF0\x9F\x98\x80")), "\"人物库 \xF0\x9F\x98\x80\""},
      {Json(0), "0"},
      {Json(-42), "-42"},
      {Json(int64_t(9007199254740993)), "9007199254740993"},
      {Json(uint64_t(18446744073709551615ull)), "18446744073709551615"},
      {Json(1.5), "1.5"},
      {Json(1.0), "1.0"},
      {Json(-0.25), "-0.25"},
      {Json(1e21), "1e+21"},
      {Json(1e-7), "1e-7"},
      {Json(0.000001), "0.000001"},
      {Json(1.2345678901234568e20), "123456789012345680000.0"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json(nullptr), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalJsonText(c.value), c.expected) << c.expected;
}

TEST(CanonicalJson, CompactFormKeepsStoredOrder) {
  // Both b before a and d before c are out of sorted order, so any sorting would show.
  const Json j = parsed(R"({"b":1,"a":{"d":"x\ty","c":[1,2]}})");
  EXPECT_EQ(compactJsonText(j), R"({"b":1,"a":{"d":"x\ty","c":[1,2]}})");
}

TEST(ProtocolHashes, MatchTheirDefinitions) {
  Json first = parsed(R"({"a":1,"b":[1,2]})");
  Json second = parsed(R"({"b":[1,2],"a":1})");
  EXPECT_EQ(canonicalHash(first), canonicalHash(second));
  EXPECT_EQ(canonicalHash(first), sha(R"({"a":1,"b":[1,2]})"));

  EXPECT_EQ(contentHash(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  // Only the pair CR LF folds to LF, in one pass, and a lone CR stays. "a\r\r\nb" becomes "a\r\nb"
  // while "a\r\nb" becomes "a\nb", so the two hashes differ; folding repeatedly would make them
  // equal.
  const struct {
    QString a, b;
    bool same;
  } texts[] = {
      {QStringLiteral("一\r\n二\r\n"), QStringLiteral("一\n二\n"), true},
      {QStringLiteral("一\r二\r"), QStringLiteral("一\n二\n"), false},
      {QStringLiteral("一\r二\r"), QStringLiteral("一\r\n二\r\n"), false},
      {QStringLiteral("a\r\r\nb"), QStringLiteral("a\r\nb"), false},
  };
  for (const auto& t : texts) EXPECT_EQ(contentHash(t.a) == contentHash(t.b), t.same) << t.a.toStdString();
  EXPECT_EQ(contentHash(QStringLiteral("章\r\n")), sha(QStringLiteral("章\n").toUtf8()));

  const QString payload = contentHash(QStringLiteral("正文"));
  // The parts are joined by colons and hashed as UTF-8, with the payload given by its hash and the
  // number in decimal.
  EXPECT_EQ(actionHash(QStringLiteral("replace_text"), QStringLiteral("章节内容/第1章.md"), payload, 0),
            sha((QStringLiteral("replace_text:章节内容/第1章.md:") + payload + QStringLiteral(":0")).toUtf8()));
  // The joined parts are not folded.
  EXPECT_NE(actionHash(QStringLiteral("create_text"), QStringLiteral("a\r\nb"), payload, 3),
            actionHash(QStringLiteral("create_text"), QStringLiteral("a\nb"), payload, 3));
  EXPECT_EQ(receiptHash(QStringLiteral("cand-1"), QStringLiteral("appr-2"), QStringLiteral("idem-3")),
            sha("cand-1:appr-2:idem-3"));
}

TEST(ProtocolIds, CarryPrefixTimeAndCounter) {
  const QString a = newProtocolId(QStringLiteral("cand"));
  const QString b = newProtocolId(QStringLiteral("cand"));
  // Splitting on the dash gives three parts only because this prefix has no dash itself.
  const QStringList pa = a.split(u'-'), pb = b.split(u'-');
  ASSERT_EQ(pa.size(), 3);
  ASSERT_EQ(pb.size(), 3);
  EXPECT_EQ(pa[0], QStringLiteral("cand"));
  // A present-day time in milliseconds is about 1.7e12, far below this bound.
  EXPECT_GT(pa[1].toLongLong(), 1'600'000'000'000'000LL);  // microseconds, not milliseconds
  // This holds only while nothing else in the process makes an id between the two calls.
  EXPECT_EQ(pb[2].toLongLong(), pa[2].toLongLong() + 1);
  EXPECT_NE(a, b);
}

