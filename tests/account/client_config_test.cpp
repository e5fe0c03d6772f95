/*
 * Checks the rules applied to a delivered client configuration: which API base values pass and how
 * they are cleaned, which device limits parse, and how a configuration becomes canonical JSON and
 * an integrity tag. The tests pass parsed JSON to free functions, with a null pointer for a value
 * that was not delivered. They share no state beyond one constant allow list.
 */
#include "account/client_config.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {
// The second list matches by suffix, dot included: eu.example.cn passes, while example.cn and
// evilexample.cn are refused.
const ApiHostAllowList kAllow{{QStringLiteral("api.example.cn")}, {QStringLiteral(".example.cn")}};
}

TEST(ClientConfigRules, ApiBaseValues) {
  struct Case {
    const char* value;  // JSON text; nullptr: not delivered
    const char* cleaned;
    const char* reason;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr},
      {R"("https://eu.example.cn/api/v1///")", "https://eu.example.cn/api/v1", nullptr},
      {R"("http://eu.example.cn/api/v1")", nullptr, "不是 https（http）"},
      {R"("https://api.example.cn")", "https://api.example.cn", nullptr},
      {R"("https://example.cn")", nullptr, "主机 example.cn 不在白名单里"},
      {R"("https://evilexample.cn")", nullptr, "主机 evilexample.cn 不在白名单里"},
      {R"("   ")", nullptr, "空串"},
      {R"("/api/v1")", nullptr, "不是一个带主机的绝对地址"},
      {"5", nullptr, "不是一个字符串（number）"},
  };
  for (const Case& c : cases) {
    // An empty optional turns into a null pointer, which gives neither a cleaned value nor a
    // reason.
    std::optional<Json> v;
    if (c.value) v = Json::parse(c.value);
    const ApiBaseCheck r = validateApiBase(v ? &*v : nullptr, kAllow);
    EXPECT_EQ(r.cleaned, c.cleaned ? std::optional<QString>(QString::fromUtf8(c.cleaned)) : std::nullopt) << (c.value ? c.value : "none");
    EXPECT_EQ(r.reason, c.reason ? std::optional<QString>(QString::fromUtf8(c.reason)) : std::nullopt) << (c.value ? c.value : "none");
  }
  // Only scheme and host are described; port 8443, path and query are dropped.
  const Json portish = Json::parse(R"("https://eu.example.cn:8443/api/v1?x=1")");
  EXPECT_EQ(describeApiBase(&portish), QStringLiteral("https://eu.example.cn"));
  EXPECT_EQ(describeApiBase(nullptr), QStringLiteral("(没下发)"));
}

TEST(ClientConfigRules, DeviceLimitsCanonicalJsonAndTheIntegrityTag) {
  // 0 and 101 are out of range, 2.5 is not whole and "3" is a string. The largest accepted limit
  // is 100.
  for (const char* bad : {"0", "101", "2.5", "\"3\"", "null"}) {
    const Json v = Json::parse(bad);
    EXPECT_FALSE(parseMaxDevices(&v)) << bad;
  }
  const Json hundred = Json::parse("100");
  EXPECT_EQ(parseMaxDevices(&hundred), 100);
  // Keys are sorted at each depth, array order stays, and non-ASCII text is kept as it is.
  EXPECT_EQ(canonicalJson(Json::parse(R"({"b":[1,{"z":"中\n","a":true}],"a":null})")),
            QStringLiteral("{\"a\":null,\"b\":[1,{\"a\":true,\"z\":\"中\\n\"}]}"));
  // The two differ in key order, in a null against an absent api_base, and in mac and fetched_at.
  // None of these may change the tag.
  const Json a = Json::parse(R"({"api_base":null,"max_devices":3,"filings":{"icp":"x","appIcp":""},"mac":"m"})");
  const Json b = Json::parse(R"({"filings":{"appIcp":"","icp":"x"},"max_devices":3,"fetched_at":"t"})");
  EXPECT_EQ(clientConfigIntegrityTag(a), clientConfigIntegrityTag(b));
  EXPECT_EQ(clientConfigIntegrityTag(a).size(), 64);
  Json changed = a;
  changed["max_devices"] = 4;
  EXPECT_NE(clientConfigIntegrityTag(changed), clientConfigIntegrityTag(a));
  EXPECT_EQ(clientConfigIntegrityTag(Json::parse("{}")), clientConfigIntegrityTag(Json::parse(R"({"filings":null})")));
  EXPECT_EQ(builtInIntegrityKey().size(), 70);
  EXPECT_EQ(clientConfigPrefix().size(), 26);
}
