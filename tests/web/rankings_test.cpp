/*
 * Checks the novel rankings from the daily cache key up to the tool that the model calls. The
 * fixture serves an index of four boards and one board body from a loopback fake; the client
 * fetches the index and keeps it in a file, and the endpoint answers are JSON built from the index
 * and the board. Tests change the bodies, the clock and the cache folder through the fixture, then
 * read the answer and the recorded request targets. The index is cached for its cycle, so a
 * changed index is seen only by an uncached client, with another cache folder, or after the clock
 * has moved on.
 */
#include "core/paths.h"
#include "temp_home.h"
#include "web/agent_tools.h"
#include "web/novel_ranking.h"
#include "web/rankings.h"
#include "web_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

TEST(RankingsCycleKey, StartsEachDayAt3InChina) {
  struct Case {
    QDateTime time;
    const char* key;
  };
  // 03:00 in China is 19:00 UTC, so the key is the date of UTC plus five hours: 18:59 gives 23:59
  // of the same day and 19:00 gives midnight of the next. Another offset is converted first: 02:00
  // at +8 on 1 January is 18:00 UTC on 31 December. The year is padded to four digits.
  const Case cases[] = {
      {QDateTime(QDate(2026, 3, 14), QTime(18, 59), Qt::UTC), "2026-03-14"},  // 02:59 on the 15th
      {QDateTime(QDate(2026, 3, 14), QTime(19, 0), Qt::UTC), "2026-03-15"},   // 03:00
      {QDateTime(QDate(2026, 3, 14), QTime(18, 30), Qt::UTC), "2026-03-14"},
      {QDateTime(QDate(2026, 1, 1), QTime(2, 0), Qt::OffsetFromUTC, 8 * 3600), "2025-12-31"},
      {QDateTime(QDate(999, 6, 1), QTime(12, 0), Qt::UTC), "0999-06-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(rankingsCycleKey(c.time), QString::fromLatin1(c.key)) << c.key;
}

TEST(RankingsValues, LooseReadings) {
  const Json entries = Json::parse(R"([
    {"position": 3.7, "title": " 书 ", "positionDiff": "-3", "metric": 12, "words": true},
    {"position": "0x10", "positionDiff": "x", "author": null},
    {"position": "abc", "positionDiff": 3.9},
    "a text among the objects"
  ])");
  // Bad values are replaced and never throw. Fractions are cut (3.7 to 3), "0x10" reads as 16, and
  // an unreadable position is 0. An unreadable positionDiff stays empty instead, since 0 would
  // claim that the place did not change. The bare text in the list is skipped, so four elements
  // give three entries.
  const auto s = RankingBoardSnapshot::fromJson(Json{{"entries", entries}, {"stats", "no"}});
  ASSERT_EQ(s.entries.size(), 3);
  EXPECT_EQ(s.entries[0].position, 3);
  EXPECT_EQ(s.entries[0].title, QStringLiteral("书"));
  EXPECT_EQ(s.entries[0].positionDiff, -3);
  EXPECT_EQ(s.entries[0].metric, QStringLiteral("12"));
  EXPECT_EQ(s.entries[0].words, QStringLiteral("true"));
  EXPECT_EQ(s.entries[1].position, 16);
  EXPECT_EQ(s.entries[1].positionDiff, std::nullopt);
  EXPECT_EQ(s.entries[1].author, QString());
  EXPECT_EQ(s.entries[2].position, 0);
  EXPECT_EQ(s.entries[2].positionDiff, 3);
  EXPECT_FALSE(s.header);
  const auto meta = RankingsMeta::fromJson(Json::parse(R"({"dates": ["", "2026-03-14", "2026-03-13"], "latestStats": {}})"));
  // There is no latestDate in this input, so the first date that is not empty stands in.
  EXPECT_EQ(meta.latestDate, QStringLiteral("2026-03-14"));
  // An empty object counts as no statistics.
  EXPECT_FALSE(meta.latestStats);
  EXPECT_EQ(friendlyErrorText(QStringLiteral("Exception: 坏了 ")), QStringLiteral("坏了"));
  // Nothing is left once the prefix is gone, so a general sentence takes its place.
  EXPECT_EQ(friendlyErrorText(QStringLiteral("Exception: ")), QStringLiteral("这次没成功，再试一次试试。"));
}

// The day's index of the tests: 番茄 has two boards with categories, 起点
// one board without.
const char* kMeta = R"({
  "dispatch": "full", "sourceNote": "测试源",
  "latestDate": "2026-03-14",
  "platforms": [{"key": "fanqie", "label": "番茄"}, {"key": "qidian", "label": "起点"}],
  "boards": [
    {"platform": "fanqie", "boardKey": "new_female", "boardTitle": "女频新书榜", "gender": "女频"},
    {"platform": "fanqie", "boardKey": "read_male", "boardTitle": "男频阅读榜", "gender": "男频"},
    {"platform": "fanqie", "boardKey": "new_male", "boardTitle": "男频新书榜", "gender": "男频"},
    {"platform": "qidian", "boardKey": "yuepiao", "boardTitle": "月票榜", "gender": ""}
  ],
  "categories": [
    {"platform": "fanqie", "boardKey": "new_female", "categoryId": "7", "categoryName": "古言", "gender": "女频"},
    {"platform": "fanqie", "boardKey": "read_male", "categoryId": "1", "categoryName": "都市", "gender": "男频"},
    {"platform": "fanqie", "boardKey": "read_male", "categoryId": "2", "categoryName": "玄幻", "gender": "男频"},
    {"platform": "fanqie", "boardKey": "new_male", "categoryId": "1", "categoryName": "都市", "gender": "男频"}
  ]
})";

class RankingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server.onGet("/rankings/meta", [this](const HttpRequest&, HttpResponse& res) {
      // Pairs with the lock in setMeta, which replaces the string that this handler reads.
      std::lock_guard lock(mutex);
      res.status = metaStatus;
      res.setContent(metaBody, "application/json");
    });
    server.onGet("/rankings", [this](const HttpRequest& req, HttpResponse& res) {
      // Only board requests are logged here, so a test can tell that no board was asked for even
      // when the index was.
      targets.add(req.target);
      std::lock_guard lock(mutex);
      res.setContent(boardBody, "application/json");
    });
    ASSERT_TRUE(server.start());
    api = std::make_unique<EnvelopeServerApi>(server.baseUrl());
    cacheFolder = joinPath(home.documents(), QStringLiteral("works/cache"));
  }

  // With `ok` false, `data` is sent as the whole body without the envelope, which lets a test send
  // a failure envelope or text that is no JSON.
  void setMeta(const std::string& data, bool ok = true) {
    std::lock_guard lock(mutex);
    metaBody = ok ? std::string(R"({"ok":true,"data":)") + data + "}" : data;
  }
  void setBoard(const std::string& data) {
    std::lock_guard lock(mutex);
    boardBody = std::string(R"({"ok":true,"data":)") + data + "}";
  }
  // Makes a new client for each call, so what carries over between calls is the cache file. The
  // clock reads `now` when it is asked, so a test can move the time.
  RankingsClient client() { return RankingsClient(api.get(), cacheFolder, [this] { return now; }); }
  // Counted from the server's own log, because `targets` does not hold the index requests.
  size_t metaRequests() const {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/rankings/meta";
    return n;
  }
  Json answer(const char* endpoint, const RankingParams& params = {}) {
    // The temporary client lives until the end of the full expression, and runTask finishes the
    // coroutine within it.
    return Json::parse(runTask(runRankingEndpoint(QString::fromLatin1(endpoint), params, client())).toStdString());
  }

  TempHome home;
  HttpFake server;
  TargetLog targets;
  std::mutex mutex;
  int metaStatus = 200;
  std::string metaBody = std::string(R"({"ok":true,"data":)") + kMeta + "}";
  std::string boardBody = R"({"ok":true,"data":{}})";
  std::unique_ptr<EnvelopeServerApi> api;
  QString cacheFolder;
  // One hour after the cycle of 15 March began, so the cycle key is one day later than the
  // latestDate in the index.
  QDateTime now = QDateTime(QDate(2026, 3, 15), QTime(4, 0), Qt::OffsetFromUTC, 8 * 3600);
};

TEST_F(RankingsFixture, TheIndexIsCachedForItsCycle) {
  const RankingsMeta meta = runTask(client().fetchMeta());
  EXPECT_EQ(meta.boards.size(), 4);
  EXPECT_EQ(meta.sourceNotice(), QStringLiteral("数据来源：我们的服务器（榜单数据每天更新一次）；数据更新时间 2026-03-14；测试源"));
  QFile file(joinPath(cacheFolder, QStringLiteral("rankings_meta.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json cached = Json::parse(file.readAll().toStdString());
  file.close();
  // The cycle comes from the clock, not from the latestDate of the data.
  EXPECT_EQ(cached["cycle"], "2026-03-15");
  EXPECT_EQ(cached["data"]["sourceNote"], "测试源");
  // A second client makes no request, so its index must come from the file.
  runTask(client().fetchMeta());
  EXPECT_EQ(metaRequests(), 1u);
  now = now.addDays(1);  // the next cycle asks again and rewrites the file
  runTask(client().fetchMeta());
  EXPECT_EQ(metaRequests(), 2u);
  // A broken file, or one whose data is a list, counts as absent.
  for (const char* content : {"not json", R"({"cycle":"2026-03-16","data":[]})"}) {
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The second content carries the right cycle, so only its list in place of an object can make
    // it count as absent. Each fetch writes a good file again, which the next round overwrites.
    file.write(content);
    file.close();
    runTask(client().fetchMeta());
  }
  EXPECT_EQ(metaRequests(), 4u);
  // Without a cache folder every fetch asks.
  RankingsClient uncached(api.get(), std::nullopt, [this] { return now; });
  runTask(uncached.fetchMeta());
  EXPECT_EQ(metaRequests(), 5u);
}

TEST_F(RankingsFixture, EnvelopeFailuresBecomeTheServersSentence) {
  struct Case {
    std::string body;
    int status;
    QString message;
  };
  const Case cases[] = {
      {R"({"ok":false,"message":"  ","code":"E1"})", 200, QStringLiteral("请求失败（HTTP 200）")},
      {R"({"ok":false,"message":"榜单维护中"})", 200, QStringLiteral("榜单维护中")},
      {R"([1,2])", 200, QStringLiteral("服务器返回的信封不是对象（HTTP 200）")},
      {R"(<html>)", 502, QStringLiteral("服务器返回了无法解析的内容（HTTP 502)")},
  };
  for (const auto& c : cases) {
    setMeta(c.body, false);
    metaStatus = c.status;
    // No cache folder, so each case gets the body just set.
    RankingsClient uncached(api.get(), std::nullopt);
    const auto error = taskError(uncached.fetchMeta());
    // taskError gives a null pointer when nothing was thrown, and rethrowing null is undefined, so
    // the test must stop here.
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const RankingsApiError& e) {
      EXPECT_EQ(e.message, c.message.startsWith(QStringLiteral("服务器返回了无法")) ? QStringLiteral("服务器返回了无法解析的内容（HTTP 502）") : c.message);
    }
  }
  // ok with a list as data: an index without anything in it.
  setMeta("[1]");
  // The envelope decides, not the status: ok with HTTP 500 still succeeds, just as ok:false with
  // 200 fails above.
  metaStatus = 500;
  RankingsClient uncached(api.get(), std::nullopt);
  EXPECT_TRUE(runTask(uncached.fetchMeta()).boards.isEmpty());
}

TEST_F(RankingsFixture, RanksAndCategoriesAnswers) {
  const Json ranks = answer("ranks");
  EXPECT_EQ(ranks["success"], true);
  EXPECT_EQ(ranks["source"], "self_built_live");
  EXPECT_EQ(ranks["data"].size(), 4u);
  // The count of 2 is the number of index rows for read_male, 都市 and 玄幻. The answer gives the
  // platform's full name, where the index has the short label.
  EXPECT_EQ(ranks["data"][1].dump(),
            R"({"platform":"番茄小说","platform_key":"fanqie","name":"男频阅读榜","key":"read_male","board_key":"read_male","gender":"男频","categories":2})");
  // An empty gender is left out of the answer, not sent as an empty text.
  EXPECT_FALSE(ranks["data"][3].contains("gender"));
  const Json cats = answer("categories");
  // The board key goes with each category because ids repeat: 1 belongs to both read_male and
  // new_male.
  EXPECT_EQ(cats["data"][0].dump(),
            R"({"id":"7","name":"古言","gender":"女频","gender_label":"女频","platform":"番茄小说","board":"new_female"})");
}

const char* kBoard = R"({
  "dispatch": "full",
  "snapshot": {"platform": "fanqie", "platformLabel": "番茄", "boardTitle": "男频阅读榜", "categoryName": "都市",
               "snapshotDate": "2026-03-14", "fetchedAt": "2026-03-14T02:05:00.000Z"},
  "entries": [
    {"position": 1, "title": "第一本", "author": "甲", "category": "都市", "metric": "99万", "words": "120万字"},
    {"position": 2, "title": "第二本"},
    {"position": 3, "title": "第三本"}
  ],
  "stats": {"boards": 4, "entries": 30}
})";

TEST_F(RankingsFixture, DefaultBoardListAnswer) {
  setBoard(kBoard);
  const Json a = answer("", {{QStringLiteral("limit"), QStringLiteral("2")}});
  // An endpoint without a name is answered as rank_top.
  EXPECT_EQ(a["endpoint"], "rank_top");
  // With no platform or board named, read_male is chosen, although new_female comes first in the
  // index; the category is that board's first, 1.
  EXPECT_EQ(targets.all().back(), "/rankings?platform=fanqie&board=read_male&category=1");
  const Json& item = a["data"][0];
  EXPECT_EQ(item["genre"], "番茄小说 · 男频阅读榜 · 都市（2026-03-14）");
  EXPECT_EQ(item["fetched_at"], "2026-03-14T02:05:00.000Z");
  ASSERT_EQ(item["trends"].size(), 2u);
  EXPECT_EQ(item["trends"][0].dump(),
            R"({"rank":1,"title":"第一本","author":"甲","genre":"都市","heat_score":"99万","word_count":"120万字","platform":"fanqie"})");
  // Fields that the entry lacks are left out. The platform is still there, since it does not come
  // from the entry.
  EXPECT_EQ(item["trends"][1].dump(), R"({"rank":2,"title":"第二本","platform":"fanqie"})");
  // Only the beginning is compared; the form of the fetch time after it is left open.
  EXPECT_TRUE(QString::fromStdString(a["notice"]).startsWith(QStringLiteral("数据来源：我们的服务器（快照日期 2026-03-14，服务端抓取时间 ")));
  // limit "500" is capped at 100, "abc" / "0" / "-3" mean everything.
  for (const char* limit : {"500", "abc", "0", "-3"})
    EXPECT_EQ(answer("rank_top", {{QStringLiteral("limit"), QString::fromLatin1(limit)}})["data"][0]["trends"].size(), 3u);
}

TEST_F(RankingsFixture, ParametersResolveAgainstTheIndex) {
  setBoard(kBoard);
  answer("top", {{QStringLiteral("platform"), QStringLiteral("番茄")}});
  // With just a platform named, its first board in the index is taken, new_female, and that
  // board's first category, 7. This differs from the choice made without parameters.
  EXPECT_EQ(targets.all().back(), "/rankings?platform=fanqie&board=new_female&category=7");
  // Platform keys match in any letter case. The date 2026-1-5 lacks the leading zeros and is
  // dropped, so the request asks for no day at all.
  answer("top", {{QStringLiteral("platform"), QStringLiteral("FanQie")}, {QStringLiteral("date"), QStringLiteral("2026-1-5")}});
  EXPECT_EQ(targets.all().back(), "/rankings?platform=fanqie&board=new_female&category=7");
  answer("top", {{QStringLiteral("board"), QStringLiteral("yuepiao")}, {QStringLiteral("date"), QStringLiteral("2026-01-05")}});
  // The board alone is enough to find its platform. It has no categories, so that value is sent
  // empty, and the well-formed date goes along.
  EXPECT_EQ(targets.all().back(), "/rankings?platform=qidian&board=yuepiao&category=&date=2026-01-05");
  // Values the model sends are encoded, never spliced into the query.
  answer("top", {{QStringLiteral("board"), QStringLiteral("new_male")}, {QStringLiteral("category_id"), QStringLiteral("1")}});
  EXPECT_EQ(targets.all().back(), "/rankings?platform=fanqie&board=new_male&category=1");
  const size_t sent = targets.all().size();
  // An unknown board is answered from the index: the notice repeats the value as given, and the
  // count below shows that no board request went out.
  const Json unknown = answer("top", {{QStringLiteral("board"), QStringLiteral("a&b=c+d#e")}});
  EXPECT_EQ(unknown["error"], "ranking_unavailable_self_built_source");
  EXPECT_TRUE(QString::fromStdString(unknown["notice"]).contains(QStringLiteral("board=a&b=c+d#e")));
  EXPECT_EQ(targets.all().size(), sent);
}

TEST(RankingsQuery, ParameterValuesArePercentEncoded) {
  // A space becomes "+", so a real plus sign must be written %2B. The Chinese character is encoded
  // as its three UTF-8 bytes.
  EXPECT_EQ(formEncode({{QStringLiteral("category"), QStringLiteral("a&b=c+d#e f/中")}}),
            QByteArray("category=a%26b%3Dc%2Bd%23e+f%2F%E4%B8%AD"));
}

TEST_F(RankingsFixture, UnavailableAndCategoryAnswers) {
  setBoard(kBoard);
  const Json missingDim = answer("top", {{QStringLiteral("board"), QStringLiteral("yuepiao")}, {QStringLiteral("category_id"), QStringLiteral("1")}});
  EXPECT_EQ(missingDim["notice"], "「月票榜」没有分类这一维（点名的 category_id=1 不适用）—— 去掉 category_id 再查这一份榜。");
  // Here the parameter is spelled categoryId; category_id above is accepted as well. Category 7
  // exists, but on new_female, so the notice can say where it belongs.
  const Json elsewhere = answer("rank_top", {{QStringLiteral("board"), QStringLiteral("read_male")}, {QStringLiteral("categoryId"), QStringLiteral("7")}});
  EXPECT_EQ(elsewhere["error"], "category_not_in_board");
  EXPECT_EQ(elsewhere["notice"],
            "你点名的 category_id=7 不是「男频阅读榜」的分类。它在番茄小说「女频新书榜」里。「男频阅读榜」真有的分类：1=都市、2=玄幻。去掉 category_id 就是这份榜的第一个分类。");
  // The refusal carries the board's own categories, so the model can choose one and ask again.
  EXPECT_EQ(elsewhere["data"]["categories"].size(), 2u);
  EXPECT_EQ(answer("top", {{QStringLiteral("platform"), QStringLiteral("jinjiang")}})["notice"],
            "服务器上没有这个平台（platform=jinjiang）—— 可用：fanqie（番茄小说）、qidian（起点中文网）；平台与榜单清单查 endpoint=ranks。");
  EXPECT_TRUE(QString::fromStdString(answer("books")["notice"]).startsWith(QStringLiteral("这个动作（books）")));
  // Endpoint names, unlike platform keys, must match in letter case.
  EXPECT_EQ(answer("Ranks")["error"], "ranking_unavailable_self_built_source");
  setBoard(R"({"dispatch":"summary","snapshot":{"platform":"fanqie","boardTitle":"男频阅读榜"},"entries":[],"stats":{"boards":4,"entries":30}})");
  // A summary has no entries, so the two numbers in the sentence come from its stats.
  EXPECT_TRUE(QString::fromStdString(answer("rank_top")["notice"]).contains(QStringLiteral("，这次服务端只下发统计、不含书名：4 份榜 / 30 条")));
  setBoard(R"({"entries":[]})");
  // This body names no board, so the title and category in the sentence are those resolved from
  // the index.
  EXPECT_EQ(answer("rank_top", {{QStringLiteral("date"), QStringLiteral("2026-03-01")}})["notice"],
            "服务器上这一天（2026-03-01）没有这一份榜的数据（男频阅读榜 · 分类 1）—— 榜单数据每天更新一次、只保留最近 20 天。");
}

TEST_F(RankingsFixture, TheToolFallsBackToAWebSearch) {
  HttpFake engine;
  engine.onGet("/search", [](const HttpRequest&, HttpResponse& res) {
    // One result is enough for the client to parse; the list item is never closed, and that must
    // not matter.
    res.setContent(R"(<li class="b_algo"><h2><a href="https://list.example/">公开榜单</a></h2>)", "text/html");
  });
  ASSERT_TRUE(engine.start());
  // Both engine addresses point to the same fake, so whichever is asked, the request is counted
  // there.
  WebSearchClient web(httpReaching({&engine}), SearchEngines{engine.baseUrl(), engine.baseUrl()});
  WebToolContext context;
  context.serverApi = api.get();
  context.rankingsCacheFolder = [this] { return std::optional<QString>(cacheFolder); };
  context.clock = [this] { return now; };
  context.webClient = &web;
  setBoard(kBoard);

  // The search switch is still off: the rankings come from the server and do not need it.
  const auto ok = runTask(novelRankingTool(Json{{"endpoint", "ranks"}}, context));
  EXPECT_EQ(ok.display, QStringLiteral("扫榜: ranks"));
  EXPECT_TRUE(ok.text.startsWith(QStringLiteral("{\"success\":true")));
  EXPECT_TRUE(QFileInfo::exists(joinPath(cacheFolder, QStringLiteral("rankings_meta.json"))));
  // A works folder moved after the panel was made: the next call caches there.
  const QString before = cacheFolder;
  cacheFolder = joinPath(home.documents(), QStringLiteral("moved/cache"));
  EXPECT_TRUE(runTask(novelRankingTool(Json{{"endpoint", "ranks"}}, context)).text.startsWith(QStringLiteral("{\"success\":true")));
  EXPECT_TRUE(QFileInfo::exists(joinPath(cacheFolder, QStringLiteral("rankings_meta.json"))));
  // Goes back to the first folder, where the index of this cycle is already cached.
  cacheFolder = before;

  // This endpoint has no answer on the server, which leads to the web search, and that is blocked
  // while the switch is off.
  const auto off = runTask(novelRankingTool(Json{{"endpoint", "books"}}, context));
  EXPECT_EQ(off.text, QStringLiteral("扫榜镜像当前不可用。请让用户点开输入框上方的「联网搜索」按钮，我就能改用联网搜索去找公开榜单。"));
  EXPECT_EQ(off.display, QStringLiteral("扫榜失败（联网搜索未开启）"));
  EXPECT_EQ(engine.requestCount(), 0u);

  context.webSearchEnabled = true;
  // Loose values inside params arrive as their text form: 20 is "20".
  const auto fallback = runTask(novelRankingTool(
      Json{{"endpoint", "top"}, {"params", {{"platform", "jinjiang"}, {"limit", 20}, {"date", nullptr}}}}, context));
  // The query uses a general wording with two platform names, although the call asked for
  // jinjiang.
  EXPECT_TRUE(fallback.text.startsWith(QStringLiteral("扫榜镜像当前不可用，已改用联网搜索为你找公开榜单：\n\n搜索「起点中文网 番茄小说 排行榜 月票榜 热销榜 最新」的结果：")));
  EXPECT_TRUE(fallback.text.contains(QStringLiteral("1. 公开榜单\n   https://list.example/")));
  EXPECT_EQ(fallback.display, QStringLiteral("扫榜（联网搜索兜底）: top"));
  // A fallback that worked is an ordinary result; only the display line shows that a search was
  // used.
  EXPECT_FALSE(fallback.isError);

  setBoard(R"({"snapshot":{"platform":"fanqie"},"entries":[{"position":1,"title":"内置样例书"}]})");
  // An empty argument object asks for the default board list. The server answers with one entry
  // whose title means a built-in sample book, and such a board counts as unavailable.
  EXPECT_TRUE(runTask(novelRankingTool(Json::object(), context)).text.startsWith(QStringLiteral("扫榜镜像当前不可用，已改用")));
  // No server and no cached index: the unavailable answer, then the search.
  context.serverApi = nullptr;
  // There is no folder function left to call, so neither the server nor the cached file can supply
  // the index.
  context.rankingsCacheFolder = nullptr;
  EXPECT_TRUE(runTask(novelRankingTool(Json{{"endpoint", "ranks"}}, context)).text.startsWith(QStringLiteral("扫榜镜像当前不可用，已改用")));
}

}  // namespace
