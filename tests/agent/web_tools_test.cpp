// The web tools inside the agent's run loop: the page fetch against loopback
// sites, the web switch read from the toolbox, argument faults reported.
#include "agent/web_tools.h"
#include "agent_fixture.h"
#include "http_fake.h"
#include "temp_home.h"
#include "web/address_guard.h"

#include <QDir>

using namespace pnd;
using namespace pnd::test;

namespace {

// Runs the web tools through a real agent runner with a scripted model and two loopback servers,
// of which the address guard admits only one. A test passes a tool call to runOne, which scripts
// the model's turns, runs the agent and picks the tool's outcome from the collected status events.
// What the model was sent is read back from the scripted client, and the servers' request counts
// show what really went out. Events pile up in the fixture, so a test that runs twice has to clear
// them in between.
class WebAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    site.onGet("/page", [](const HttpRequest&, HttpResponse& res) {
      res.setContent("<p>公开页面</p>", "text/html; charset=utf-8");
    });
    // The target address is built when the request arrives, because the inner server has no port
    // to name until it has started.
    site.onGet("/to-inner", [this](const HttpRequest&, HttpResponse& res) {
      res.setRedirect(inner.url(QStringLiteral("/admin")).toStdString());
    });
    // Matches any path, so a request that slipped through would bring back the marker text
    // whatever it asked for.
    inner.onGet(".*", [](const HttpRequest&, HttpResponse& res) {
      res.setContent("内网机密", "text/plain");
    });
    // Both servers must be up before a port or base URL is read below. A failed ASSERT here also
    // keeps the test body from running.
    ASSERT_TRUE(site.start());
    ASSERT_TRUE(inner.start());
    // Only the site is let through; the second server stands for a machine
    // on the writer's network.
    AddressGuard guard;
    // Both servers are on loopback, so it is the port that tells the admitted one from the other.
    guard.allowForTests(QHostAddress(QHostAddress::LocalHost), site.port());
    // Both search engines point at the site as well, so a search that should not happen would show
    // up in its request count.
    web = std::make_unique<WebSearchClient>(std::make_shared<WebHttp>(std::move(guard)),
                                            SearchEngines{site.baseUrl(), site.baseUrl()});
    novel = home.root() + QStringLiteral("/小说");
    QDir().mkpath(novel);
    box->projectRoot = novel;
    box->webSearchEnabled = true;
    WebToolContext context;
    context.webSearchEnabled = false;  // the toolbox's switch counts, not this
    // A plain pointer: the client has to outlive the registered tools. The fixture declares web
    // before box, so box is released first.
    context.webClient = web.get();
    registerWebTools(*box, context);
  }

  // One model turn with the call, then a closing answer; the tool's outcome
  // as the timeline got it.
  AgentStatusEvent runOne(const QString& name, const QString& args) {
    // The second turn ends the run; the first only asks for the tool.
    client->turns = {Turn::calls({call(QStringLiteral("c1"), name, args)}), Turn::answer(QStringLiteral("好"))};
    auto r = AgentRunner::create(client, box);
    r->statusCallback = [this](const AgentStatusEvent& e) { statuses << e; };
    auto [value, error] = attempt(r->run({}, QStringLiteral("系统"), QStringLiteral("查资料")));
    // Recorded without stopping, since the fatal ASSERT macros cannot be used in a function that
    // returns a value.
    if (error) ADD_FAILURE() << errorText(error).toStdString();
    // The first match wins and each run uses the id c1, so events left from an earlier run would
    // be returned in place of the new ones.
    for (const auto& s : statuses)
      if (s.toolCallId == u"c1" && (s.kind == AgentStatusKind::tool || s.kind == AgentStatusKind::error)) return s;
    ADD_FAILURE() << "no tool outcome on the timeline";
    return {};
  }
  QString toolMessageSeenByModel() const {
    // The latest request is the one that carries the tool's result back. Call this only after
    // runOne, as last() needs a list that is not empty.
    for (const auto& m : client->streamed.last())
      if (m.role == u"tool") return m.content;
    return {};
  }
  // The address goes into the JSON unescaped, so it must not contain quotes or backslashes.
  static QString urlArgs(const QString& url) { return QStringLiteral(R"({"url":"%1"})").arg(url); }

  HttpFake site, inner;  // `inner` is not on the allow-list
  std::unique_ptr<WebSearchClient> web;
  TempHome home;
  QString novel;
  std::shared_ptr<ScriptedClient> client = ScriptedClient::make();
  std::shared_ptr<AgentToolbox> box = std::make_shared<AgentToolbox>();
  QList<AgentStatusEvent> statuses;
};

TEST_F(WebAgent, TheThreeToolsAreOfferedWithTheirLabels) {
  QStringList offered;
  for (const auto& d : box->toolDefinitions()) offered << d.name;
  EXPECT_EQ(offered, (QStringList{"web_search", "web_fetch", "novel_ranking"}));
  const struct {
    const char* name;
    const char* args;
    QString label;
  } cases[] = {
      {"web_fetch", R"({"url":"https://a.example/x"})", QStringLiteral("打开网页 https://a.example/x")},
      {"web_search", R"({"query":"修仙 新书"})", QStringLiteral("联网搜索「修仙 新书」")},
      {"novel_ranking", R"({"endpoint":"ranks"})", QStringLiteral("查榜单 ranks")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(box->toolCallLabel(call(QStringLiteral("x"), QString::fromLatin1(c.name), QString::fromUtf8(c.args))),
              c.label)
        << c.name;
}

TEST_F(WebAgent, ARedirectIntoTheLocalNetworkIsRefusedAndNeverRequested) {
  const QString url = site.url(QStringLiteral("/to-inner"));
  const AgentStatusEvent outcome = runOne(QStringLiteral("web_fetch"), urlArgs(url));
  EXPECT_TRUE(outcome.result.startsWith(QStringLiteral("打开 %1 失败：").arg(url))) << outcome.result.toStdString();
  EXPECT_TRUE(outcome.result.contains(QStringLiteral("本机或内网地址"))) << outcome.result.toStdString();
  EXPECT_FALSE(outcome.result.contains(QStringLiteral("内网机密")));
  EXPECT_EQ(outcome.text, QStringLiteral("打开 ") + url);
  // The model and the timeline get the same refusal text.
  EXPECT_EQ(toolMessageSeenByModel(), outcome.result);
  bool announced = false;
  for (const auto& s : statuses) announced |= s.text == QStringLiteral("正在执行 打开网页 ") + url;
  EXPECT_TRUE(announced);
  // The redirect target is checked before any connection, so hiding the answer afterwards would
  // not be enough to pass.
  EXPECT_EQ(inner.requestCount(), 0u);
  // Shows that the fetch did reach the redirect; otherwise the zero above would prove nothing.
  EXPECT_GE(site.requestCount(), 1u);
}

TEST_F(WebAgent, AnAllowedPageReachesTheModelWithItsPreface) {
  const AgentStatusEvent outcome = runOne(QStringLiteral("web_fetch"), urlArgs(site.url(QStringLiteral("/page"))));
  EXPECT_EQ(outcome.kind, AgentStatusKind::tool);
  EXPECT_TRUE(outcome.result.startsWith(kFetchedPagePreface));
  // The page was sent as <p>公开页面</p>, so ending on the bare words means the closing tag was
  // removed.
  EXPECT_TRUE(outcome.result.endsWith(QStringLiteral("公开页面")));
}

TEST_F(WebAgent, WithTheSwitchOffNothingIsRequested) {
  // Switched off after registration, so the tools must look at the toolbox at call time.
  box->webSearchEnabled = false;
  const AgentStatusEvent fetched = runOne(QStringLiteral("web_fetch"), urlArgs(site.url(QStringLiteral("/page"))));
  EXPECT_EQ(fetched.text, QStringLiteral("联网搜索未开启"));
  EXPECT_TRUE(fetched.result.contains(QStringLiteral("「联网搜索」按钮")));
  statuses.clear();
  const AgentStatusEvent searched = runOne(QStringLiteral("web_search"), QStringLiteral(R"({"query":"榜单"})"));
  EXPECT_TRUE(searched.result.startsWith(QStringLiteral("联网搜索没有打开")));
  // Covers both runs, the fetch and the search.
  EXPECT_EQ(site.requestCount(), 0u);
}

TEST_F(WebAgent, AnArgumentOfTheWrongTypeBecomesTheRunLoopsErrorText) {
  // params is given as a string, which the tool rejects by throwing. The run loop turns that into
  // an error event and the run still finishes.
  const AgentStatusEvent outcome =
      runOne(QStringLiteral("novel_ranking"), QStringLiteral(R"({"endpoint":"ranks","params":"platform=qidian"})"));
  EXPECT_EQ(outcome.kind, AgentStatusKind::error);
  EXPECT_EQ(outcome.text, QStringLiteral("novel_ranking 执行出错"));
  EXPECT_TRUE(outcome.result.startsWith(QStringLiteral("novel_ranking 执行时抛出了异常。")));
  EXPECT_TRUE(outcome.result.contains(QStringLiteral("params"))) << outcome.result.toStdString();
  // The fault is found before any request is sent.
  EXPECT_EQ(site.requestCount(), 0u);
}

}  // namespace
