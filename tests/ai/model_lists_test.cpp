// The server's model lists (readers, the combined load over HTTP and its
// failure precedence), the official name cache, and the pure list sections.
#include "ai/model_menu_sections.h"
#include "ai/server_model_lists.h"
#include "maker_fake.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

Json listJson(const char* text) { return Json::parse(text); }

// Member order matters: the fake must be running before its base URL is handed to `api`, and
// `account` points at `api`. Each test gets a new fixture, so call counts start at zero and the
// token is "tok-1" again.
struct Maker : ::testing::Test {
  MakerFake fake;
  LoopbackServerApi api{fake.baseUrl()};
  ChannelAccount account{&api, {}};
  void SetUp() override { api.token = QStringLiteral("tok-1"); }
};

}  // namespace

// The reply has no "free" key, so the checks on the free list show its defaults: available, with
// no models. Unusable entries are skipped one by one, while a wrongly typed known field fails the
// whole reply.
TEST(ServerModelReaders, ValuesAndDefaults) {
  const auto lists = ServerModelLists::fromJson(listJson(R"({"official":{"models":[
      {"id":"a","displayName":"甲","recommended":true,"costMultiplier":0,"source":"s"},
      {"id":"b"}, 3, {"id":""}, {"id":"a","displayName":"又一个甲"}]}})"));
  ASSERT_EQ(lists.official.models.size(), 3u);  // number and empty id dropped, duplicates kept
  EXPECT_TRUE(lists.official.available);
  EXPECT_TRUE(lists.free.available);
  EXPECT_TRUE(lists.free.models.empty());
  const ServerModel& a = lists.official.models[0];
  // An explicit 0 must stay distinct from a missing multiplier, which reads as 1. The
  // hasCostMultiplier flag is what tells a given value from that default.
  EXPECT_EQ(a.costMultiplier, 0);
  EXPECT_TRUE(a.hasCostMultiplier);
  EXPECT_TRUE(a.recommended);
  EXPECT_EQ(a.source, QStringLiteral("s"));
  const ServerModel& b = lists.official.models[1];
  EXPECT_EQ(b.costMultiplier, 1);
  EXPECT_FALSE(b.hasCostMultiplier);
  EXPECT_EQ(lists.official.models[2].displayName, QStringLiteral("又一个甲"));

  const auto free = ServerModelList::fromFreeJson(listJson(R"({"available":false,"message":"满了",
      "models":[{"id":"f","maxOutputTokens":4096.7,"source":"x"}]})"));
  EXPECT_FALSE(free.available);
  EXPECT_EQ(free.message, QStringLiteral("满了"));
  // The fraction is cut off, 4096.7 giving 4096, where rounding would give 4097. The free reader
  // also leaves `source` empty although the JSON has one.
  EXPECT_EQ(free.models[0].maxOutputTokens, 4096);
  EXPECT_TRUE(free.models[0].source.isEmpty());

  // A kept key of the wrong type makes the whole reply unreadable.
  for (const char* bad : {R"({"official":{"available":"yes"}})", R"({"official":{"models":[{"id":5}]}})",
                          R"({"official":{"models":[{"id":"a","costMultiplier":"2"}]}})"})
    EXPECT_THROW(ServerModelLists::fromJson(listJson(bad)), ApiError) << bad;
}

TEST(ServerModelReaders, InsightsAndPricingPeriods) {
  const auto insights = modelInsightsFromJson(listJson(R"({"models":[
      {"id":"a","successRate":87.9,"channelName":" 线路一 ","pricingPeriod":" peak "},
      {"id":"b","pricingPeriod":"Peak"}, {"id":"c","pricingPeriod":"offPeak"}, {"id":""}, "x",
      {"id":"a","successRate":50}]})"));
  // Six entries give three keys: the empty id and the bare string are dropped, and the two "a"
  // entries share one key.
  EXPECT_EQ(insights.size(), 3);
  EXPECT_EQ(insights["a"].successRate, 50);  // the later entry wins
  // The period must match exactly, including case, so "Peak" reads as no period at all and does
  // not raise an error.
  EXPECT_EQ(insights["b"].pricingPeriod, QString());
  EXPECT_EQ(insights["c"].pricingPeriod, QStringLiteral("offPeak"));
  // Read on its own because the second "a" above replaces the first one. Here the cut from 87.9 to
  // 87 and the trimmed spaces become visible.
  const auto first = modelInsightsFromJson(listJson(R"({"models":[{"id":"a","successRate":87.9,"channelName":" 线路一 ","pricingPeriod":" peak "}]})"));
  EXPECT_EQ(first["a"].successRate, 87);
  EXPECT_EQ(first["a"].channelName, QStringLiteral("线路一"));
  EXPECT_EQ(first["a"].pricingPeriod, QStringLiteral("peak"));
  EXPECT_THROW(modelInsightsFromJson(listJson(R"({"models":[{"id":"a","samples":"many"}]})")), ApiError);

  ServerModelLists lists;
  lists.official.models = {ServerModel{.id = "a"}};
  lists.free.models = {ServerModel{.id = "a"}};
  const auto merged = mergeModelInsights(lists, first);
  // Both lists hold the id "a", yet they take different parts of the same insight: the official
  // model gets the channel name and period, the free one only the success rate.
  EXPECT_EQ(merged.official.models[0].channelName, QStringLiteral("线路一"));
  EXPECT_EQ(merged.free.models[0].successRate, 87);
  EXPECT_TRUE(merged.free.models[0].channelName.isEmpty());
  EXPECT_TRUE(merged.free.models[0].pricingPeriod.isEmpty());
}

// Three paths feed one result: the provider lists are required, while the free list and the
// insights may fail without failing the load.
TEST_F(Maker, LoadCombinesTheThreeRequestsWithTheirPrecedence) {
  const Json providerLists = listJson(R"({"official":{"models":[{"id":"o1","displayName":"官一"}]},
                                       "free":{"models":[{"id":"pf"}]}})");
  // expectFree is the id of the first free model, or empty when there is none. An empty expectRate
  // means that no insight reached the official model.
  struct Case {
    const char* name;
    MakerReply freeReply;
    MakerReply insights;
    QString expectFree;
    bool expectFreeAvailable;
    std::optional<int> expectRate;
  };
  // An open free list replaces the provider's free models only if it has some, so "ff" beats "pf"
  // but an empty list leaves "pf". A closed one clears them. The last two rows also break the
  // insights, once with a body that is not JSON and once with a wrongly typed field, and the rate
  // just stays unset.
  const Case cases[] = {
      {"free list replaces", okEnvelope(listJson(R"({"models":[{"id":"ff"}]})")), okEnvelope(listJson(R"({"models":[]})")),
       "ff", true, std::nullopt},
      {"available but empty keeps provider free", okEnvelope(listJson(R"({"models":[]})")),
       okEnvelope(listJson(R"({"models":[{"id":"o1","successRate":90}]})")), "pf", true, 90},
      {"closed free list wins", okEnvelope(listJson(R"({"available":false,"message":"暂停"})")),
       MakerReply{200, "not json", 0}, "", false, std::nullopt},
      {"free list failure ignored", failEnvelope(500, "坏了", "50000"),
       okEnvelope(listJson(R"({"models":[{"id":"o1","samples":"x"}]})")), "pf", true, std::nullopt},
  };
  fake.set("/provider/models", okEnvelope(providerLists));
  for (const Case& c : cases) {
    fake.set("/free/models", c.freeReply);
    fake.set("/provider/models/insights", c.insights);
    const ServerModelLists lists = runTask(loadServerModelLists(account));
    EXPECT_EQ(lists.free.available, c.expectFreeAvailable) << c.name;
    EXPECT_EQ(lists.free.models.empty() ? QString() : lists.free.models[0].id, c.expectFree) << c.name;
    EXPECT_EQ(lists.official.models[0].successRate, c.expectRate) << c.name;
  }
  // The provider lists decide the outcome.
  fake.set("/provider/models", failEnvelope(503, "维护中", "50300"));
  // The other two paths still answer as in the last case, where the load succeeded, so this
  // failure comes from the provider lists alone.
  EXPECT_TRUE(failureAs<ApiError>(loadServerModelLists(account)));
  // Status 200 does not help here: the body is not JSON, so the client throws before any list is
  // read.
  fake.set("/provider/models", MakerReply{200, "<html>", 0});
  EXPECT_TRUE(failureAs<ApiError>(loadServerModelLists(account)));
}

TEST_F(Maker, StatusAndTheMissingServer) {
  fake.set("/provider/official/status",
           okEnvelope(listJson(R"({"account":{"userId":"u1","nickname":"笔者","phoneMasked":"138****0000"},"baseUrl":"https://x"})")));
  // SetUp gave the client "tok-1", so the first request gets a 401 and only the repeat with
  // "tok-2" reaches the scripted status.
  fake.requireToken("/provider/official/status", "tok-2");
  api.refreshedToken = QStringLiteral("tok-2");
  const auto status = runTask(tryFetchProviderStatus(account));
  ASSERT_TRUE(status);
  EXPECT_EQ(api.refreshes, 1);  // 40101, one refresh, one repeat
  EXPECT_EQ(status->account.nickname, QStringLiteral("笔者"));
  EXPECT_EQ(status->account.phoneMasked, QStringLiteral("138****0000"));
  EXPECT_EQ(status->baseUrl, QStringLiteral("https://x"));

  // An account without a server fails with a fixed message and the network flag. The "try" variant
  // turns the same failure into an empty result.
  const ChannelAccount none;
  const auto missing = failureAs<ApiError>(fetchServerModels(none));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message, kNoAccountServer);
  EXPECT_TRUE(missing->network);
  EXPECT_FALSE(runTask(tryFetchProviderStatus(none)));
}

TEST_F(Maker, ClosedPortIsANetworkFailure) {
  // Relies on nothing listening on port 1 of the local machine. Only the start of the message is
  // compared, because the rest is the transport's own text.
  LoopbackServerApi closed(QStringLiteral("http://127.0.0.1:1"));
  const auto e = failureAs<ApiError>(fetchServerModels(ChannelAccount{&closed, {}}));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->network);
  EXPECT_TRUE(e->message.startsWith(QStringLiteral("连不上服务器：")));
}

TEST_F(Maker, OfficialNameCacheSharesOneFetchAndWaitsAfterAFailure) {
  // The cache reads the time through the lambda, so moving `now` forward stands in for waiting.
  QDateTime now = QDateTime::fromString(QStringLiteral("2026-01-01T10:00:00"), Qt::ISODate);
  OfficialModelCatalogCache cache([&] { return now; });
  int notified = 0;
  QObject::connect(&cache, &OfficialModelCatalogCache::changed, [&] { ++notified; });
  const auto load = [this] { return loadServerModelLists(account); };

  fake.set("/provider/models", failEnvelope(500, "坏了", "50000"));
  // The load fails here, yet ensureLoaded must finish normally: runTask would wait forever on a
  // task that throws.
  runTask(cache.ensureLoaded(load));
  EXPECT_EQ(fake.calls("/provider/models"), 1);
  MakerReply good = okEnvelope(listJson(R"({"official":{"models":[{"id":"o1","displayName":"官一"},{"id":"o2"}]}})"));
  fake.set("/provider/models", good);
  now = now.addSecs(119);
  runTask(cache.ensureLoaded(load));
  EXPECT_EQ(fake.calls("/provider/models"), 1);  // still inside the 120 s gate
  // 119 + 1 = 120 seconds since the failure, so the gate opens at exactly 120 and not just after
  // it.
  now = now.addSecs(1);
  good.delayMs = 150;  // keeps the fetch in flight while the second caller comes
  fake.set("/provider/models", good);
  // QCoro tasks start running when they are created, so both calls are under way before either is
  // waited for. Waiting for the first before creating the second would not test the sharing.
  auto first = cache.ensureLoaded(load);
  auto second = cache.ensureLoaded(load);
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(fake.calls("/provider/models"), 2);  // two callers, one fetch
  EXPECT_EQ(cache.displayNameOf(QStringLiteral("o1")), QStringLiteral("官一"));
  // A model without a display name gives an empty string, not its id, so the caller has to choose
  // the fallback.
  EXPECT_EQ(cache.displayNameOf(QStringLiteral("o2")), QString());
  // One signal for the whole test so far: the failed load, the gated call and the second waiting
  // caller added none.
  EXPECT_EQ(notified, 1);
  runTask(cache.ensureLoaded(load));
  EXPECT_EQ(fake.calls("/provider/models"), 2);  // loaded: never again
  // Empty lists carry no news, so they must not raise the signal again.
  cache.updateFromLists(std::nullopt);
  EXPECT_EQ(notified, 1);
}

// ---- sections -------------------------------------------------------------------

namespace {

// Each row has a job in the tests below. "o-cheap" and "o-mid" tie at 0.5 to show how sorting
// treats equals, "o-none" lacks both name and multiplier, and the free model has a multiplier of 9
// that must not be shown.
ServerModelLists sampleLists() {
  ServerModelLists l;
  l.official.models = {
      ServerModel{.id = "o-cheap", .displayName = "便宜", .recommended = true, .costMultiplier = 0.5, .hasCostMultiplier = true,
                  .successRate = 95, .channelName = "线路A", .pricingPeriod = "peak"},
      ServerModel{.id = "o-none", .displayName = ""},
      ServerModel{.id = "o-dear", .displayName = "贵", .costMultiplier = 3, .hasCostMultiplier = true, .channelName = "线路B",
                  .pricingPeriod = "offPeak"},
      ServerModel{.id = "o-mid", .displayName = "中", .costMultiplier = 0.5, .hasCostMultiplier = true},
  };
  l.free.models = {ServerModel{.id = "free_pro", .displayName = "高级公益模型", .costMultiplier = 9, .hasCostMultiplier = true}};
  return l;
}

// The second endpoint has no name, to bring out the placeholder text. The third uses the free
// channel's id and must not turn up as a custom row.
std::vector<EndpointConfig> sampleEndpoints() {
  EndpointConfig a;
  a.id = QStringLiteral("custom-111");
  a.name = QStringLiteral("家里的模型");
  a.modelId = QStringLiteral("qwen");
  EndpointConfig b;
  b.id = QStringLiteral("custom-222");
  EndpointConfig channel;
  channel.id = kFreeChannelId;
  return {a, b, channel};
}

// Custom rows are known by their endpoint id and the others by their model id, so one list of
// strings can describe a mix of both.
QStringList ids(const std::vector<ModelMenuEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << (e.endpointId.isEmpty() ? e.modelId : e.endpointId);
  return out;
}

}  // namespace

TEST(ModelMenuSections, BuildGivesTheRowsOfEachChannel) {
  // The groups come in a fixed order that the indexes below rely on: official, free, custom.
  const auto s = ModelMenuSections::build(sampleLists(), sampleEndpoints());
  ASSERT_EQ(s.groups.size(), 3u);
  const ModelMenuEntry& cheap = s.groups[0].entries[0];
  EXPECT_EQ(cheap.periodLabel, QStringLiteral("峰时"));
  EXPECT_EQ(cheap.ratioText, QStringLiteral("倍率 ×0.5"));
  EXPECT_EQ(cheap.stabilityText, QStringLiteral("稳定率 95%"));
  // With an empty display name the row shows the model id.
  EXPECT_EQ(s.groups[0].entries[1].displayName, QStringLiteral("o-none"));
  EXPECT_EQ(s.groups[0].entries[2].ratioText, QStringLiteral("倍率 ×3"));
  EXPECT_EQ(s.groups[0].entries[2].periodLabel, QStringLiteral("谷时"));
  const ModelMenuEntry& free = s.groups[1].entries[0];
  // The sample gives this model a multiplier of 9, but rows of the free channel drop it, and so
  // have no ratio text.
  EXPECT_FALSE(free.multiplier);
  EXPECT_TRUE(free.ratioText.isEmpty());
  EXPECT_EQ(ids(s.groups[2].entries), (QStringList{"custom-111", "custom-222"}));
  EXPECT_EQ(s.groups[2].entries[1].displayName, QStringLiteral("（未命名接口）"));
  // The key is the channel id, a colon and the row's own id. For a custom row that is the endpoint
  // id, not its model id "qwen", so two endpoints with the same model keep separate keys.
  EXPECT_EQ(modelKey(s.groups[2].entries[0]), QStringLiteral("custom:custom-111"));
  EXPECT_EQ(modelKey(cheap), QStringLiteral("pendraleth-official:o-cheap"));

  ServerModelLists closed = sampleLists();
  closed.free.available = false;
  // A closed free list loses its group, leaving two. Having no lists at all is different: the
  // three groups stay, each without rows.
  EXPECT_EQ(ModelMenuSections::build(closed).groups.size(), 2u);
  const auto none = ModelMenuSections::build(std::nullopt);
  EXPECT_EQ(none.groups.size(), 3u);
  EXPECT_TRUE(none.allEntries().empty());
}

TEST(ModelMenuSections, SearchFilterAndRatioSort) {
  const auto s = ModelMenuSections::build(sampleLists(), sampleEndpoints());
  struct Case {
    QString query;
    QStringList expect;
  };
  // Queries are trimmed and ignore case, and they match channel names and endpoint ids as well as
  // model names. An empty query returns every row in its original order.
  const Case cases[] = {
      {"公益", {"free_pro"}},
      {"  CUSTOM ", {"custom-111", "custom-222"}},  // the channel id matches the whole group
      {"222", {"custom-222"}},
      {"线路a", {"o-cheap"}},
      {"没有这种东西", {}},
      {"", ids(s.allEntries())},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ids(ModelMenuSections::search(s, c.query).allEntries()), c.expect) << c.query.toStdString();

  // Rising order gives 0.5, 0.5, 3 and then the row without a multiplier. That row is not sorted
  // as if it had the default of 1, which would put it before "o-dear".
  EXPECT_EQ(ids(ModelMenuSections::applyFilter(s, {QString(), false, ProviderRatioSort::asc}).groups[0].entries),
            (QStringList{"o-cheap", "o-mid", "o-dear", "o-none"}));
  // Falling order is not the rising one reversed: the row without a multiplier stays last, and the
  // tied "o-cheap" and "o-mid" keep their list order.
  EXPECT_EQ(ids(ModelMenuSections::applyFilter(s, {QString(), false, ProviderRatioSort::desc}).groups[0].entries),
            (QStringList{"o-dear", "o-cheap", "o-mid", "o-none"}));
  const auto recommended = ModelMenuSections::applyFilter(s, {QString(), true, ProviderRatioSort::none});
  ASSERT_EQ(recommended.groups.size(), 1u);  // active filter drops emptied groups
  EXPECT_EQ(ids(recommended.allEntries()), (QStringList{"o-cheap"}));
  EXPECT_EQ(ModelMenuSections::applyFilter(s, {QStringLiteral("线路B"), false, ProviderRatioSort::none}).allEntries().size(), 1u);
  // The default filter is not active, so all three groups are kept.
  EXPECT_EQ(ModelMenuSections::applyFilter(s, {}).groups.size(), 3u);
}

TEST(ModelMenuSections, Texts) {
  struct Case {
    ModelFilter filter;
    QString query;
    QString noMatch;
    QString summary;
  };
  // The last case combines all three conditions: the no-match text joins them with " + " and the
  // summary with " · ", both in the order query, channel, recommended. The count in the summary is
  // passed in by the caller, here 0.
  const Case cases[] = {
      {{}, "abc", "没找到跟「abc」有关的模型或渠道，换个词试试。", "搜索「abc」，找到 0 个模型"},
      {{"线路A", false, ProviderRatioSort::none}, "",
       "这个渠道下没有模型（当前只看「线路A」）。在「渠道」里选「全部渠道」就能看全部模型。", "渠道「线路A」，找到 0 个模型"},
      {{"", true, ProviderRatioSort::none}, "", "没有推荐的模型。再点一下「推荐」就能看全部模型。", "只看推荐，找到 0 个模型"},
      {{"线路A", true, ProviderRatioSort::none}, "q",
       "搜索「q」 + 渠道「线路A」 + 只看推荐：没有匹配的模型。把「渠道」切回「全部渠道」、再点一下「推荐」、换个搜索词就能看回全部模型。",
       "搜索「q」 · 渠道「线路A」 · 只看推荐，找到 0 个模型"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(noMatchText(c.filter, c.query), c.noMatch);
    EXPECT_EQ(filterSummary(c.filter, c.query, 0), c.summary);
  }
  EXPECT_EQ(channelLabel(kFreeChannelId), QStringLiteral("公益体验"));
  // An unknown channel id is returned as its own label.
  EXPECT_EQ(channelLabel(QStringLiteral("x")), QStringLiteral("x"));
  EXPECT_EQ(channelTitle(kOfficialChannelId), QStringLiteral("Pendraleth 官方模型"));
  EXPECT_EQ(channelTitle(kCustomChannelId), QStringLiteral("自定义模型"));
  // Sorting hides no rows, so a filter that only sorts does not count as active.
  const ModelFilter sortOnly{QString(), false, ProviderRatioSort::asc};
  EXPECT_FALSE(sortOnly.isActive());
}

TEST(ModelMenuSections, ChannelOptionsInNaturalOrder) {
  ModelMenuSections s;
  ModelMenuGroup g{kOfficialChannelId, {}};
  // A run of digits longer than any integer type still orders by value.
  for (const char* name : {"线路10", "", "线路2", "线路2", "线路123456789012345678901234567890", "线路99999999999999999999"}) {
    ModelMenuEntry e;
    e.channelName = QString::fromUtf8(name);
    g.entries.push_back(e);
  }
  s.groups.push_back(g);
  EXPECT_EQ(channelOptions(s), (QStringList{QStringLiteral("线路2"), QStringLiteral("线路10"),
                                            QStringLiteral("线路99999999999999999999"),
                                            QStringLiteral("线路123456789012345678901234567890")}));
  EXPECT_TRUE(channelOptions(ModelMenuSections{}).isEmpty());
}

// The text speaks for the whole free list, so it is empty unless every model has both limits and
// they agree.
TEST(ModelMenuSections, FreeLimitText) {
  const auto model = [](std::optional<int> out, std::optional<int> in) {
    ServerModel m;
    m.id = QStringLiteral("f");
    m.maxOutputTokens = out;
    m.maxInputTokens = in;
    return m;
  };
  // Limits are shown in thousands, not units of 1024: 128000 gives 128K. 1500 becomes 2K, and 400
  // becomes 1K and not 0K. An output limit of 0 means no limit and gets its own wording, while a
  // missing one leaves the text empty.
  const struct {
    std::vector<ServerModel> models;
    QString text;
  } cases[] = {
      {{model(400, 1500), model(400, 1500)}, QStringLiteral("单次输出上限 ≈1K · 上下文上限 ≈2K")},
      {{model(0, 128000)}, QStringLiteral("单次输出上限 不设上限 · 上下文上限 ≈128K")},
      {{model(400, 1500), model(800, 1500)}, QString()},
      {{model(std::nullopt, 1500)}, QString()},
      {{}, QString()},
  };
  for (const auto& c : cases) {
    ServerModelList list;
    list.models = c.models;
    EXPECT_EQ(freeLimitText(list), c.text);
  }
}
