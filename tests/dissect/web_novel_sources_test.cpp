// The two web-novel sites: the scraping rules as tables, then both sites
// as loopback servers reached through their configured origins — search,
// contents, chapter text, encodings, and every way a page can go wrong.

#include "dissect/dissect_error.h"
#include "dissect/site_adapters.h"
#include "dissect/site_scrape.h"
#include "novel_sites_fake.h"
#include "qt_wait.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

// Tests the web-novel scraping from the bottom up. Pure functions come first: entities, titles,
// scores, links, chapter order and chapter text. searchOneSource follows with a scripted source,
// and then WebNovelSources as a whole against two loopback sites. A typical site test builds its
// sources from sites.options(), picks one site with sourceNamed and runs the task to its end; a
// failure is turned into the user's sentence by errorOf and compared word for word. The requests
// recorded by the sites show what was asked for and what was held back.
TEST(SiteScrape, EntitiesTitlesAndScores) {
  struct Entity {
    const char* in;
    QString out;
  };
  // The first row is decoded twice over: &amp;lt; turns into &lt; and that into <. Numbers that
  // name no character (zero, a surrogate, anything past U+10FFFF) become U+FFFD, while a reference
  // with too many digits stays as it was written.
  const Entity entities[] = {
      {"&amp;lt;", QStringLiteral("<")},
      {"a&nbsp;b&hellip;&mdash;&middot;", QStringLiteral("a b…—·")},
      {"&ldquo;x&rdquo;&#39;&apos;&quot;", QStringLiteral("\u201Cx\u201D''\"")},
      {"&#128512;&#x4E2D;", QStringLiteral("😀中")},
      {"&#0;|&#xD800;|&#x110000;", QStringLiteral("\uFFFD|\uFFFD|\uFFFD")},
      {"&#1234567;", QStringLiteral("&#1234567;")},  // seven digits: no reference
  };
  for (const Entity& e : entities) EXPECT_EQ(decodeSiteEntities(QString::fromUtf8(e.in)), e.out) << e.in;

  struct Title {
    QString in, clean;
  };
  // The outer spaces go first, then the brackets at the ends, then a trailing phrase such as
  // 最新章节列表, which is removed whole.
  const Title titles[] = {
      {QStringLiteral(" 《斗破苍穹》 "), QStringLiteral("斗破苍穹")},
      {QStringLiteral("斗破苍穹最新章节列表"), QStringLiteral("斗破苍穹")},
      {QStringLiteral("斗破苍穹无错字全文阅读"), QStringLiteral("斗破苍穹")},
      {QStringLiteral("《斗破苍穹》最新章节"), QStringLiteral("斗破苍穹》")},  // the brackets go before the suffix
  };
  for (const Title& t : titles) EXPECT_EQ(cleanSiteTitle(t.in), t.clean) << t.in.toStdString();
  // Brackets, spaces and the middle dot are dropped and Latin letters lowered. The download suffix
  // is cut before the lowering and in lower case only, which is why TXT下载 survives as txt下载 here
  // and the next line loses it.
  EXPECT_EQ(normalizeTitleForMatch(QStringLiteral(" 《斗破·苍穹》 TXT下载")), QStringLiteral("斗破苍穹txt下载"));
  EXPECT_EQ(normalizeTitleForMatch(QStringLiteral("【斗破】 苍穹txt下载")), QStringLiteral("斗破苍穹"));

  struct Score {
    QString keyword, title;
    double score;
  };
  // Equal titles after cleaning score 1. If one contains the other, the score is 0.8 plus 0.2
  // times the ratio of lengths: 斗破 in 斗破苍穹 gives 0.8 + 0.2 * 2/4 = 0.9. Otherwise it is 0.8 times
  // the share of common character pairs, so one pair in common out of three on each side gives
  // about 0.267.
  const Score scores[] = {
      {QStringLiteral("斗破苍穹"), QStringLiteral("斗破苍穹最新章节"), 1.0},
      {QStringLiteral("斗破"), QStringLiteral("斗破苍穹"), 0.9},
      {QStringLiteral("斗破苍穹"), QStringLiteral("凡人修仙传"), 0.0},
      {QStringLiteral("斗破苍穹"), QString(), 0.0},
      // 斗破 破苍 苍穹 against 斗破 破天 天穹: one in common.
      {QStringLiteral("斗破苍穹"), QStringLiteral("斗破天穹"), 0.8 * 2 * 1 / 6.0},
      {QStringLiteral("甲"), QStringLiteral("乙甲丙"), 0.8 + 0.2 / 3},
  };
  for (const Score& s : scores)
    EXPECT_NEAR(titleMatchScore(s.keyword, s.title), s.score, 1e-9) << s.title.toStdString();
}

TEST(SiteScrape, LinksOrderingAndChapterText) {
  // Two of the five anchors survive. Those without an address, with a blank one or without a
  // closing tag are dropped, and <abbr> must not pass for an anchor because it starts with the
  // same letter. Quoting style, letter case and spaces around the equals sign make no difference.
  const auto links = scrapePageLinks(QStringLiteral(
      "<abbr>x</abbr><a class=x href = \"/1_1/\" title='标题'> <b>斗破</b>\n 苍穹 </a><a name=top>无地址</a>"
      "<A HREF='/2_2/'>二</A><a href=\"  \">空</a><a href=\"/3/\">未闭合"));
  ASSERT_EQ(links.size(), 2);
  EXPECT_EQ(links[0].href, QStringLiteral("/1_1/"));
  // The inner tag disappears, and the line break with the spaces around it shrinks to one space.
  EXPECT_EQ(links[0].text, QStringLiteral("斗破 苍穹"));
  EXPECT_EQ(links[0].title, QStringLiteral("标题"));
  EXPECT_EQ(links[1].href, QStringLiteral("/2_2/"));
  // An absent title attribute is kept apart from an empty one.
  EXPECT_FALSE(links[1].title.has_value());

  const auto titlesOf = [](const QList<WebNovelChapterRef>& refs) {
    QStringList t;
    for (const auto& r : refs) t << r.title;
    return t;
  };
  // The addresses stay empty because the ordering goes by the titles.
  const auto refs = [](const QStringList& titles) {
    QList<WebNovelChapterRef> r;
    for (const QString& t : titles) r.append({t, QString()});
    return r;
  };
  struct Order {
    QStringList in, out;
  };
  // A title counts as numbered when it begins with digits, whatever separator follows; 第二章 does
  // not. Sorting starts at a share of 80 %, so four of five is just enough, while three of five
  // (60 %) leaves the page order alone.
  const Order orders[] = {
      {{QStringLiteral("1、起"), QStringLiteral("3、转"), QStringLiteral("2、承")},
       {QStringLiteral("1、起"), QStringLiteral("2、承"), QStringLiteral("3、转")}},
      // Three of five numbered: below 80 %, the page order stays.
      {{QStringLiteral("3 c"), QStringLiteral("序"), QStringLiteral("1. a"), QStringLiteral("尾"), QStringLiteral("2：b")},
       {QStringLiteral("3 c"), QStringLiteral("序"), QStringLiteral("1. a"), QStringLiteral("尾"), QStringLiteral("2：b")}},
      {{QStringLiteral("第二章"), QStringLiteral("第一章")}, {QStringLiteral("第二章"), QStringLiteral("第一章")}},
      // Four of five: sorted, the one without a number first, ties in page order.
      {{QStringLiteral("2"), QStringLiteral("1 甲"), QStringLiteral("楔子"), QStringLiteral("1 乙"), QStringLiteral("3,c")},
       {QStringLiteral("楔子"), QStringLiteral("1 甲"), QStringLiteral("1 乙"), QStringLiteral("2"), QStringLiteral("3,c")}},
  };
  for (const Order& o : orders) EXPECT_EQ(titlesOf(orderChaptersByNumber(refs(o.in))), o.out) << o.in.join(u'|').toStdString();

  // Comments and closed style or script blocks go together with their content; an unclosed script
  // loses its tag but keeps its text. Closing block tags and <br> break the line, and empty lines
  // are dropped. Entities are decoded after the tags are removed, so the escaped <b> stays in the
  // text instead of being taken for markup.
  EXPECT_EQ(extractChapterText(QStringLiteral(
                "<style>p{}</style><!-- ad --><p>第一段 &amp;lt;b&amp;gt;</p><SCRIPT>x()</SCRIPT><br/>  第二段\t\t末尾 <h3>标</h3 >"
                "<span>三</span><script>never closed")),
            QStringLiteral("第一段 <b>\n第二段 末尾 标\n三never closed"));
  // A stray "<" with no ">" after it ends the tag walk, it does not eat the text.
  EXPECT_EQ(extractChapterText(QStringLiteral("a<br>b < c")), QStringLiteral("a\nb < c"));
}

// Any source with scripted hits, for the per-site filtering.
class ScriptedSource : public WebNovelSource {
 public:
  QString name() const override { return QStringLiteral("测试源"); }
  QCoro::Task<QList<WebNovelHit>> search(QString) override {
    // The co_return below makes this a coroutine, so the exception is stored in the task and
    // surfaces when it is awaited, not at the call.
    if (fail) throw std::runtime_error("Exception: 坏了");
    co_return hits;
  }
  QCoro::Task<QList<WebNovelChapterRef>> chapters(WebNovelHit) override { co_return {}; }
  QCoro::Task<QString> chapterText(WebNovelChapterRef) override { co_return QString(); }
  QList<WebNovelHit> hits;
  bool fail = false;
};

TEST(SiteSearch, OneSiteKeepsItsTwentyBestAboveTheThreshold) {
  ScriptedSource source;
  // Scores climb from 0.30 to 0.50, worst first, so 书20 in front proves the sorting. With 低 at
  // 0.29 there are 22 hits for 20 places, and 书0 and 低 are the two left out.
  for (int i = 0; i < 21; ++i) source.hits.append({QStringLiteral("书%1").arg(i), {}, source.name(), {}, 0.3 + i * 0.01});
  source.hits.append({QStringLiteral("低"), {}, source.name(), {}, 0.29});
  SourceSearchOutcome o = runTask(searchOneSource(source, QStringLiteral("书")));
  ASSERT_EQ(o.hits.size(), 20);
  EXPECT_EQ(o.hits.first().title, QStringLiteral("书20"));
  EXPECT_EQ(o.hits.last().title, QStringLiteral("书1"));
  EXPECT_FALSE(o.notice);

  // Hits came back but none matches well enough, so the notice gives their number and the keyword.
  // A site that returns nothing at all, tried next, stays silent.
  source.hits = {{QStringLiteral("甲"), {}, {}, {}, 0.1}, {QStringLiteral("乙"), {}, {}, {}, 0}};
  o = runTask(searchOneSource(source, QStringLiteral("斗破")));
  EXPECT_TRUE(o.hits.isEmpty());
  EXPECT_EQ(o.notice, QStringLiteral("测试源：这次回的 2 条里没有一条书名对得上「斗破」，已跳过（这个源的搜索可能改版或按不到关键词）。"));
  source.hits.clear();
  EXPECT_FALSE(runTask(searchOneSource(source, QStringLiteral("斗破"))).notice);
  source.fail = true;
  // The exception does not leave searchOneSource: it becomes a notice, with the leading
  // "Exception: " taken off the message.
  EXPECT_EQ(runTask(searchOneSource(source, QStringLiteral("斗破"))).notice,
            QStringLiteral("测试源：这次没搜成（坏了），这个源先跳过。"));
}

// A null pointer means the task succeeded. It gets a text that equals no expected sentence, so an
// unexpected success fails the comparison.
QString errorOf(std::exception_ptr e) { return e ? dissectErrorText(e) : QStringLiteral("<no failure>"); }

class NovelSites : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sites.started); }
  // Fetches one chapter address through the named site and returns the failure as the sentence a
  // user would read.
  QString chapterError(WebNovelSources& sources, const QString& site, const QString& url) {
    return errorOf(taskError(sources.sourceNamed(site)->chapterText({QStringLiteral("一章"), url})));
  }

  NovelSitesFake sites;
};

TEST_F(NovelSites, BothSearchesRunAtOnceAndMergeByTitle) {
  WebNovelSources sources(sites.options());
  // A blank keyword ends before any request is sent, and it is not reported as a problem either.
  EXPECT_TRUE(runTask(sources.search(QStringLiteral("  "))).notices.isEmpty());
  EXPECT_EQ(sites.aiqu.requestCount() + sites.shukuge.requestCount(), 0u);

  const WebNovelSearchResult r = runTask(sources.search(QStringLiteral("斗破苍穹")));
  EXPECT_TRUE(r.notices.isEmpty()) << r.notices.join(u'\n').toStdString();
  EXPECT_TRUE(sites.overlapped) << "书酷阁 was asked only after 爱曲小说 answered";
  struct Expect {
    QString title, site, author, url;
    double score;
  };
  // Best score first. Containment counts in both directions: the title 斗破 lies inside the keyword
  // and gets 0.8 + 0.2 * 2/4 = 0.9. The last title has nine characters around the four of the
  // keyword, about 0.889, and so comes third.
  const Expect expected[] = {
      // Found on both with the same score: the first site's hit stays.
      {QStringLiteral("斗破苍穹"), kAiquName, QString(), sites.aiqu.url(QStringLiteral("/1_1/")), 1.0},
      {QStringLiteral("斗破"), kAiquName, QString(), sites.aiqu.url(QStringLiteral("/2_2/")), 0.9},
      {QStringLiteral("斗破苍穹之无上之境"), kShukugeName, QStringLiteral("三少"), sites.shukuge.url(QStringLiteral("/book/8/")),
       0.8 + 0.2 * 4 / 9},
  };
  // Has to stop the test on a mismatch, because the loop indexes three hits.
  ASSERT_EQ(r.hits.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.hits[i].title, expected[i].title);
    EXPECT_EQ(r.hits[i].sourceName, expected[i].site);
    EXPECT_EQ(r.hits[i].author, expected[i].author);
    EXPECT_EQ(r.hits[i].url, expected[i].url);
    EXPECT_NEAR(r.hits[i].matchScore, expected[i].score, 1e-9);
  }
}

TEST_F(NovelSites, AFailingSiteLeavesItsNoticeBesideTheOthersHits) {
  sites.shukugeDown = true;
  WebNovelSources sources(sites.options());
  WebNovelSearchResult r = runTask(sources.search(QStringLiteral("斗破苍穹")));
  EXPECT_EQ(r.notices, QStringList{QStringLiteral("书酷阁：返回 HTTP 503，这一页打不开，这次跳过。（书酷阁只有 http 入口 —— 它的 "
                                                  "https 证书跟域名对不上且已过期；手机端若禁明文流量就抓不到，桌面端不受影响）")});
  // The first site's two hits stay although the other site failed.
  EXPECT_EQ(r.hits.size(), 2);

  // Nothing listens where 书酷阁 is configured.
  WebNovelSourcesOptions o = sites.options();
  // Starting a server and stopping it again yields a port number on which nothing listens any
  // more, so connecting is refused.
  const int closed = [] {
    HttpFake probe;
    probe.start();
    const int p = probe.port();
    probe.stop();
    return p;
  }();
  o.sites[1].origin = QStringLiteral("http://127.0.0.1:%1").arg(closed);
  // Replaces the factory from sites.options() because the guard must also let the closed port
  // through. Otherwise the guard would refuse the address and the test would see that message
  // instead of a failed connection.
  o.makeHttp = [this, closed] {
    AddressGuard guard;
    for (const int port : {sites.aiqu.port(), sites.shukuge.port(), closed})
      guard.allowForTests(QHostAddress(QHostAddress::LocalHost), port);
    return std::make_shared<WebHttp>(std::move(guard));
  };
  WebNovelSources refused(o);
  r = runTask(refused.search(QStringLiteral("斗破苍穹")));
  ASSERT_EQ(r.notices.size(), 1);
  EXPECT_TRUE(r.notices[0].startsWith(QStringLiteral("书酷阁：连不上（域名解析不了或网络不通），这次跳过。（书酷阁只有 http 入口")))
      << r.notices[0].toStdString();
  // The same failure on a chapter page lacks the remark about the http entry that the search
  // notice adds.
  EXPECT_EQ(chapterError(refused, kShukugeName, QStringLiteral("http://127.0.0.1:%1/book/7/1.html").arg(closed)),
            QStringLiteral("书酷阁：连不上（域名解析不了或网络不通），这次跳过。"));
}

TEST_F(NovelSites, ContentsInNumberOrderAndCleanChapterText) {
  WebNovelSources sources(sites.options());
  const auto aiqu = sources.sourceNamed(kAiquName);
  // The hit is built by hand; its address is what leads to the contents page.
  const auto toc = runTask(aiqu->chapters({QStringLiteral("斗破苍穹"), {}, kAiquName, sites.aiqu.url(QStringLiteral("/1_1/")), 1}));
  ASSERT_EQ(toc.size(), 35);  // the latest-chapters block before the full list is skipped
  EXPECT_EQ(toc[0].title, QStringLiteral("1、风起第1"));
  EXPECT_EQ(toc[34].url, sites.aiqu.url(QStringLiteral("/1_1/35.html")));
  EXPECT_EQ(runTask(aiqu->chapterText(toc[2])),
            QStringLiteral("第3章萧炎站在山崖上。\n“三十年河东”…\n他转身离去。\n请记住"));

  const auto shukuge = sources.sourceNamed(kShukugeName);
  const auto list =
      runTask(shukuge->chapters({QStringLiteral("斗破苍穹"), {}, kShukugeName, sites.shukuge.url(QStringLiteral("/book/7/")), 1}));
  ASSERT_EQ(list.size(), 35);  // index.html answered 404; the book page holds the list
  EXPECT_EQ(list[1].title, QStringLiteral("第2章 三十年"));
  // The index page is tried first, and its 404 leads on to the book page instead of ending in an
  // error.
  EXPECT_EQ(NovelSitesFake::count(sites.shukuge, "/book/7/index.html"), 1);
  EXPECT_EQ(runTask(shukuge->chapterText(list[1])), QStringLiteral("萧炎笑了。\n药老叹气。"));
  EXPECT_EQ(errorOf(taskError(shukuge->chapterText({QStringLiteral("无址"), QStringLiteral(" ")}))),
            QStringLiteral("书酷阁：这一章没有地址，取不到正文。"));
  // The search page stands for a contents page without a chapter list. Finding no chapters is an
  // error with its own sentence, not an empty list.
  EXPECT_EQ(errorOf(taskError(shukuge->chapters({{}, {}, kShukugeName, sites.shukuge.url(QStringLiteral("/Search")), 0}))),
            QStringLiteral("书酷阁：这个目录页没解析出章节（站点可能改版了），换一本或过一阵再试。"));
}

TEST_F(NovelSites, PagesInEveryEncoding) {
  WebNovelSources sources(sites.options());
  const auto aiqu = sources.sourceNamed(kAiquName);
  struct Row {
    const char* path;
    QString text;
  };
  // The pages differ in how they are encoded and whether they say so, yet each has to give plain,
  // correctly decoded text.
  const Row rows[] = {
      // GBK declared: the full converter keeps a GBK-only character.
      {"/enc/gbk.html", QStringLiteral("萧炎睁开眼，丂字在此。")},
      {"/enc/gb-nocharset.html", QStringLiteral("萧炎睁开眼，四周一片寂静，远处传来钟声。")},
      {"/enc/utf8.html", QStringLiteral("萧炎睁开眼，丂字在此。")},
  };
  for (const Row& r : rows)
    EXPECT_EQ(runTask(aiqu->chapterText({QStringLiteral("一"), sites.aiqu.url(QString::fromUtf8(r.path))})), r.text) << r.path;
  // When no decoding gives usable text the page is rejected as a whole rather than shown garbled.
  // This sentence does not begin with the site's name.
  EXPECT_EQ(chapterError(sources, kAiquName, sites.aiqu.url(QStringLiteral("/enc/garbage.html"))),
            QStringLiteral("这个页面没有可用内容（编码不认识或站点改版了）。"));
}

TEST_F(NovelSites, EveryFailureInItsSentence) {
  WebNovelSources sources(sites.options());
  // A second set of sources with a clock of 300 ms, which the message renders as 0.3 秒. It keeps
  // the timeout rows short, while /busy runs on the normal clock because it does get an answer.
  WebNovelSources impatient(sites.options(300ms));
  struct Row {
    WebNovelSources* sources;
    const char* path;
    QString message;
  };
  const Row rows[] = {
      {&sources, "/busy", QStringLiteral("爱曲小说：返回 HTTP 503，这一页打不开，这次跳过。")},
      {&impatient, "/silent", QStringLiteral("爱曲小说：请求超时（超过 0.3 秒没回）—— 站点可能正忙，这次跳过。")},
      // The head and a first piece came, then nothing within the clock.
      {&impatient, "/stalled", QStringLiteral("爱曲小说：请求超时（超过 0.3 秒没回）—— 站点可能正忙，这次跳过。")},
  };
  for (const Row& r : rows)
    EXPECT_EQ(chapterError(*r.sources, kAiquName, sites.aiqu.url(QString::fromUtf8(r.path))), r.message) << r.path;
}

// The fake sends as fast as the loopback goes and never ends: the cap must
// be met within the sources' own 10 s clock, not whenever the sender pauses
// (the wait the network left unbounded took 6 to 19 s here, or longer).
TEST_F(NovelSites, AnEndlessBodyMeetsTheSizeCap) {
  WebNovelSources sources(sites.options(10s));
  // The exact sentence tells which limit struck: had the clock run out first, the timeout message
  // would be here instead.
  EXPECT_EQ(chapterError(sources, kAiquName, sites.aiqu.url(QStringLiteral("/endless"))),
            QStringLiteral("爱曲小说：页面太大（超过 5 MB），这次跳过。"));
}

TEST_F(NovelSites, TwentyChaptersSendTwoHeadersAndAskRobotsOnce) {
  // One sources object serves all twenty fetches, so the single robots.txt request counted below
  // shows that its answer is reused from chapter to chapter.
  WebNovelSources sources(sites.options());
  const auto aiqu = sources.sourceNamed(kAiquName);
  for (int i = 1; i <= 20; ++i)
    EXPECT_FALSE(runTask(aiqu->chapterText({QString(), sites.aiqu.url(QStringLiteral("/1_1/%1.html").arg(i))})).isEmpty());
  EXPECT_EQ(NovelSitesFake::count(sites.aiqu, "/robots.txt"), 1);
  EXPECT_EQ(NovelSitesFake::countPrefix(sites.aiqu, "/1_1/"), 20);
  // Beside what the transport itself always writes, exactly the two.
  const std::set<std::string> transport{"host",        "connection",  "accept-encoding", "cache-control", "pragma",
                                        "remote_addr", "remote_port", "local_addr",      "local_port"};
  // The robots.txt request is left out; the header rule is checked on the page requests.
  for (const RecordedRequest& r : sites.aiqu.requests()) {
    if (r.path == "/robots.txt") continue;
    std::set<std::string> own;
    for (const auto& [name, value] : r.headers) {
      std::string lower = name;
      // Header names are case-insensitive, so they are lowered before being looked up in the
      // transport's list.
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (!transport.count(lower)) own.insert(lower);
    }
    EXPECT_EQ(own, (std::set<std::string>{"accept-language", "user-agent"})) << r.path;
    EXPECT_EQ(r.headers.find("User-Agent")->second,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36");
    EXPECT_EQ(r.headers.find("Accept-Language")->second, "zh-CN,zh;q=0.9");
  }
}

// A robots refusal, a redirect to a private address (or to a loopback port
// nobody allowed) and a page too large each end in their own line, and the
// refused pages are never asked for.
TEST(WebNovelSources, GuardedFetches) {
  // This test runs without the NovelSites fixture, so it creates the sites and checks that they
  // started by itself.
  NovelSitesFake sites;
  ASSERT_TRUE(sites.started);
  WebNovelSources sources(sites.options());
  const auto aiqu = sources.sourceNamed(kAiquName);
  const QString refusal = QStringLiteral("目标站（127.0.0.1）的 robots.txt 不允许抓取这个地址，这次就不发了。");

  EXPECT_EQ(errorOf(taskError(aiqu->chapters({QStringLiteral("禁"), {}, kAiquName, sites.aiqu.url(QStringLiteral("/secret/1_1/")), 1}))),
            refusal);
  // The same refusal is checked by type as well, so callers can tell it from other failures
  // without reading the text.
  EXPECT_TRUE(failsWith<RobotsDisallowedError>(
      aiqu->chapterText({QStringLiteral("禁"), sites.aiqu.url(QStringLiteral("/secret/1.html"))})));
  // The refusal comes before the page request, so the site has seen nothing under /secret/.
  EXPECT_EQ(NovelSitesFake::countPrefix(sites.aiqu, "/secret/"), 0);

  struct Row {
    const char* path;
    QString message;
  };
  // Each hop of a redirect is checked like a first request. The guard's exception covers an
  // address together with a port, so the loopback address is still refused on a port that was not
  // allowed. Robots refusals carry no site name in front, unlike the other rows.
  const Row rows[] = {
      {"/redirect/private",
       QStringLiteral("爱曲小说：没有抓这一页（10.0.0.1 指向本机或内网地址（10.0.0.1），不允许访问），这次跳过。")},
      {"/redirect/loopback",
       QStringLiteral("爱曲小说：没有抓这一页（127.0.0.1 指向本机或内网地址（127.0.0.1），不允许访问），这次跳过。")},
      // Another origin: its own robots.txt is asked before the hop.
      {"/redirect/elsewhere", refusal},
      {"/huge", QStringLiteral("爱曲小说：页面太大（超过 5 MB），这次跳过。")},
  };
  for (const Row& r : rows)
    EXPECT_EQ(errorOf(taskError(aiqu->chapterText({QStringLiteral("一"), sites.aiqu.url(QString::fromUtf8(r.path))}))),
              r.message)
        << r.path;
  // This site is reached by the redirect alone. One robots.txt request and none under /secret/
  // show that the new origin's rules were read and obeyed before the hop was followed.
  EXPECT_EQ(NovelSitesFake::count(sites.shukuge, "/robots.txt"), 1);
  EXPECT_EQ(NovelSitesFake::countPrefix(sites.shukuge, "/secret/"), 0);
}

}  // namespace
