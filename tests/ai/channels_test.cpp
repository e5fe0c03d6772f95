// Provider health, the probes against loopback endpoints, channel
// resolution against the loopback maker server, the free-channel bootstrap
// and the relay-key sync.
#include "ai/channel_resolver.h"
#include "ai/channel_upkeep.h"
#include "ai/endpoint_settings.h"
#include "ai/provider_health.h"
#include "channel_rig.h"
#include "core/redaction.h"
#include "log_capture.h"
#include "maker_fake.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

Json parse(const char* text) { return Json::parse(text); }

EndpointConfig channelEndpoint(const QString& id, const QString& base = {}, std::optional<QString> key = std::nullopt,
                               const QString& model = QStringLiteral("m-official")) {
  EndpointConfig e;
  e.id = id;
  e.name = id;
  e.baseUrl = base;
  e.apiKey = std::move(key);
  e.modelId = model;
  return e;
}

std::shared_ptr<ModelAccess> loopbackAccess() {
  auto access = std::make_shared<ModelAccess>();
  access->credentials.loopbackMakerHostsAllowed = true;
  return access;
}

}  // namespace

// ---- pure pieces ---------------------------------------------------------------------

TEST(ProbePieces, UrlHeadersAndStatusTexts) {
  struct UrlCase {
    QString base;
    std::optional<QString> url;
  };
  const UrlCase urls[] = {
      {"   ", std::nullopt},
      {"ftp://x", std::nullopt},
      {" https://api.x.com/v1 ", "https://api.x.com/v1/models"},
      {"https://api.x.com/v1beta/v1", "https://api.x.combeta/v1/models"},  // every "/v1" goes
      {"http://127.0.0.1:9", "http://127.0.0.1:9/v1/models"},
  };
  for (const auto& c : urls) EXPECT_EQ(probeUrl(customEndpoint("custom-1", c.base, "m")), c.url) << c.base.toStdString();

  auto xkey = customEndpoint("custom-1", "https://a", "m");
  xkey.authStrategy = QStringLiteral("X-API-Key");
  EXPECT_EQ(probeHeaders(xkey).last(), qMakePair(QByteArray("x-api-key"), QByteArray("sk-loop-1234567890")));
  EXPECT_EQ(probeHeaders(customEndpoint("custom-1", "https://a", "m", std::nullopt)).size(), 1);
  EXPECT_EQ(probeHeaders(customEndpoint("custom-1", "https://a", "m")).last().first, QByteArray("Authorization"));
  const auto anthropic = probeHeaders(customEndpoint("custom-1", "https://a", "m", std::nullopt, Protocol::anthropic));
  ASSERT_EQ(anthropic.size(), 3);
  EXPECT_EQ(anthropic[1], qMakePair(QByteArray("x-api-key"), QByteArray()));

  struct StatusCase {
    int status;
    QString text;
  };
  const StatusCase statuses[] = {
      {401, "API Key 无效或没有权限（HTTP 401）"},
      {403, "API Key 无效或没有权限（HTTP 403）"},
      {429, "请求太频繁，请稍后再试（HTTP 429）"},
      {418, "接口返回 HTTP 418，探活没通过"},
      {503, "上游服务端错误（HTTP 503），请稍后再试"},
  };
  for (const auto& c : statuses) EXPECT_EQ(probeStatusMessage(c.status), c.text);
}

TEST(ProbePieces, FailureLabelsAndChannelTexts) {
  EXPECT_EQ(aiExceptionTypeLabel(std::make_exception_ptr(AIException(AIExceptionType::rateLimit, "x", true))),
            QStringLiteral("被限流或额度用完"));
  EXPECT_EQ(aiExceptionTypeLabel(std::make_exception_ptr(std::runtime_error("boom"))), QStringLiteral("网络错误"));
  EXPECT_EQ(connectivityErrorText(std::make_exception_ptr(ApiError(QStringLiteral("  额度用完了  ")))),
            QStringLiteral("额度用完了"));
  // An empty message is classified by status and code: 400 + 42900 reads as a rate limit.
  const QString limited = connectivityErrorText(std::make_exception_ptr(ApiError(QString(), QStringLiteral("42900"), 400)));
  const QString direct = probeFailureText(std::make_exception_ptr(AIException(AIExceptionType::rateLimit, QString(), true)), true);
  EXPECT_EQ(limited, direct);
  EXPECT_FALSE(limited.isEmpty());
  // A token the server echoes back is masked.
  registerSecretForRedaction(QStringLiteral("tok-secret-abcdef123"));
  EXPECT_FALSE(connectivityErrorText(std::make_exception_ptr(ApiError(QStringLiteral("坏令牌 tok-secret-abcdef123"))))
                   .contains(QStringLiteral("tok-secret-abcdef123")));
  forgetSecretForRedaction(QStringLiteral("tok-secret-abcdef123"));
}

TEST(ProviderHealthRecords, RecordClearAndDefaults) {
  ProviderHealthRegistry health(ProbeContext{});
  int notified = 0;
  QObject::connect(&health, &ProviderHealthRegistry::changed, [&] { ++notified; });
  EXPECT_EQ(health.healthOf("custom-x"), ProviderHealth::unknown);
  EXPECT_EQ(health.recordTestResult("custom-x", true), ProviderHealth::ok);
  EXPECT_EQ(health.messageFor("custom-x"), QStringLiteral("通了"));
  health.recordTestResult("custom-x", false);
  EXPECT_EQ(health.messageFor("custom-x"), kUnknownFailure);
  health.markTesting("custom-x");
  EXPECT_EQ(health.healthOf("custom-x"), ProviderHealth::testing);
  EXPECT_FALSE(health.messageFor("custom-x"));
  health.clear("custom-x");
  EXPECT_EQ(health.healthOf("custom-x"), ProviderHealth::unknown);
  EXPECT_EQ(notified, 4);
}

// ---- probes over loopback -----------------------------------------------------------

struct Probes : ::testing::Test {
  LoopbackModelServer server;
  ProbeContext context{ChannelAccount{}, loopbackAccess(), std::chrono::milliseconds(400), std::chrono::milliseconds(400)};
  ProviderHealthRegistry health{context};
};

TEST_F(Probes, ReadOnlyProbeByStatus) {
  struct Case {
    QString prefix;
    ProviderHealth health;
    QString messageStart;
  };
  const Case cases[] = {
      {"", ProviderHealth::ok, "连得上（"},
      {"/s401", ProviderHealth::failed, "API Key 无效或没有权限（HTTP 401）"},
      {"/s403", ProviderHealth::failed, "API Key 无效或没有权限（HTTP 403）"},
      {"/s404", ProviderHealth::unknown, "这个接口没法只做探测（服务器返回 404）"},
      {"/s405", ProviderHealth::unknown, "这个接口没法只做探测（服务器返回 405）"},
      {"/s418", ProviderHealth::failed, "接口返回 HTTP 418，探活没通过"},
      {"/s429", ProviderHealth::failed, "请求太频繁，请稍后再试（HTTP 429）"},
      {"/s503", ProviderHealth::failed, "上游服务端错误（HTTP 503），请稍后再试"},
  };
  for (const Case& c : cases) {
    const auto endpoint = customEndpoint("custom-" + c.prefix, server.base(c.prefix), "m1");
    EXPECT_EQ(runTask(health.test(endpoint)), c.health) << c.prefix.toStdString();
    EXPECT_TRUE(health.messageFor(endpoint.id)->startsWith(c.messageStart)) << health.messageFor(endpoint.id)->toStdString();
  }
  const auto sent = server.requests().front();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/v1/models");
  EXPECT_EQ(sent.headers.find("Authorization")->second, "Bearer sk-loop-1234567890");
}

TEST_F(Probes, HangClosedPortAndUnsafeAddresses) {
  const auto hang = runTask(probeEndpoint(context, customEndpoint("custom-h", server.base("/hang"), "m1")));
  EXPECT_FALSE(hang.ok);
  EXPECT_FALSE(hang.message.isEmpty());
  const auto closed = runTask(probeEndpoint(context, customEndpoint("custom-c", "http://127.0.0.1:1", "m1")));
  EXPECT_FALSE(closed.ok);
  EXPECT_FALSE(closed.message.contains(QStringLiteral("sk-loop")));
  EXPECT_EQ(runTask(probeEndpoint(context, customEndpoint("custom-e", " ", "m1"))).message,
            QStringLiteral("这个接口还没填地址，没法测试。"));
  // Starts with "http" but is not an http(s) address with a host.
  EXPECT_TRUE(runTask(probeEndpoint(context, customEndpoint("custom-b", "httpx:/nohost", "m1")))
                  .message.startsWith(QStringLiteral("接口地址不对")));

  // A key with a line break, or one bound for plain http on a public host,
  // never leaves: nothing reaches any server.
  const size_t before = server.requests().size();
  const auto crlf = runTask(probeEndpoint(context, customEndpoint("custom-k", server.base(), "m1", QStringLiteral("sk-a\r\nX-Evil: 1"))));
  EXPECT_FALSE(crlf.ok);
  EXPECT_TRUE(crlf.message.contains(QStringLiteral("换行或控制字符")));
  ProbeContext publicHost = context;
  publicHost.access = loopbackAccess();
  publicHost.access->credentials.resolveHost = [](QString) -> QCoro::Task<QList<QHostAddress>> {
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("203.0.113.7"))};
  };
  const auto plain = runTask(probeEndpoint(publicHost, customEndpoint("custom-p", "http://models.example:8080", "m1")));
  EXPECT_FALSE(plain.ok);
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(Probes, ChatTestPassesFailsAndTimesOut) {
  const auto ok = runTask(health.runChatTest(customEndpoint("custom-ok", server.base(), "m1")));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(health.healthOf("custom-ok"), ProviderHealth::ok);
  EXPECT_TRUE(health.messageFor("custom-ok")->startsWith(QStringLiteral("通了（")));
  const auto body = Json::parse(server.requests().back().body);
  EXPECT_EQ(body["messages"][0]["content"], "Hi");
  EXPECT_EQ(body["max_tokens"], 5);

  const auto anthropic =
      runTask(chatProbe(context, customEndpoint("custom-an", server.base(), "claude-x", QStringLiteral("sk-ant-123456"), Protocol::anthropic)));
  EXPECT_TRUE(anthropic.ok) << anthropic.message.toStdString();

  const auto denied = runTask(health.runChatTest(customEndpoint("custom-401", server.base("/s401"), "m1")));
  EXPECT_FALSE(denied.ok);
  EXPECT_FALSE(denied.timedOut);
  EXPECT_EQ(health.healthOf("custom-401"), ProviderHealth::failed);
  EXPECT_FALSE(health.messageFor("custom-401")->contains(QStringLiteral("sk-loop-1234567890")));

  const auto hung = runTask(health.runChatTest(customEndpoint("custom-hang", server.base("/hang"), "m1")));
  EXPECT_FALSE(hung.ok);
  EXPECT_TRUE(hung.timedOut);
  EXPECT_EQ(health.healthOf("custom-hang"), ProviderHealth::failed);
}

TEST_F(Probes, SeedTestsEveryEndpointAndAnsweredClientsReportOk) {
  runTask(health.seed({customEndpoint("custom-1", server.base(), "m1"), customEndpoint("custom-2", server.base("/s503"), "m1"),
                       channelEndpoint(kFreeChannelId)}));
  EXPECT_EQ(health.healthOf("custom-1"), ProviderHealth::ok);
  EXPECT_EQ(health.healthOf("custom-2"), ProviderHealth::failed);
  // Without the account the channel cannot be checked read-only.
  EXPECT_EQ(health.healthOf(kFreeChannelId), ProviderHealth::unknown);
  EXPECT_EQ(health.messageFor(kFreeChannelId), QStringLiteral("账号状态还没读出来，暂时校验不了，稍后再试。"));
}

// ---- the maker's channels -------------------------------------------------------------

struct Channels : ::testing::Test {
  MakerFake maker;
  LoopbackServerApi api{maker.baseUrl()};
  ChannelAccount account{&api, [] { return QStringLiteral("dev-42"); }};
  ProviderHealthRegistry health{ProbeContext{account, loopbackAccess()}};
  std::vector<EndpointConfig> stored;
  CredentialPolicy policy = [] {
    CredentialPolicy p;
    p.loopbackMakerHostsAllowed = true;
    return p;
  }();
  ChannelEndpointResolver resolver{account, &health, [this](const EndpointConfig& e) { stored.push_back(e); }, policy};
  void SetUp() override { api.token = QStringLiteral("tok-1"); }
  QString relay() const { return maker.baseUrl() + QStringLiteral("/relay/v1"); }
  // A usable free grant without a model id, answered after `delayMs`.
  MakerReply grantReply(int delayMs) const {
    Json grant = Json::object();
    grant["key"] = "free-key-1";
    grant["baseUrl"] = relay().toStdString();
    MakerReply reply = okEnvelope(grant);
    reply.delayMs = delayMs;
    return reply;
  }
};

TEST_F(Channels, TwoRequestsOnTheFreeChannelShareOneConnect) {
  maker.set("/free/connect", grantReply(150));
  auto a = resolver.resolveOnce(channelEndpoint(kFreeChannelId, {}, std::nullopt, "free_pro"));
  auto b = resolver.resolveOnce(channelEndpoint(kFreeChannelId, {}, std::nullopt, "free_pro"));
  const auto ra = runTask(std::move(a));
  const auto rb = runTask(std::move(b));
  EXPECT_EQ(maker.calls("/free/connect"), 1);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->apiKey, QStringLiteral("free-key-1"));
  EXPECT_EQ(ra->modelId, QStringLiteral("free_pro"));  // the grant had none
  EXPECT_EQ(ra->deviceId, QStringLiteral("dev-42"));
  EXPECT_EQ(health.healthOf(kFreeChannelId), ProviderHealth::ok);
  EXPECT_EQ(stored.size(), 1u);
  const auto body = Json::parse(maker.requests().back().body);
  EXPECT_EQ(body["deviceId"], "dev-42");
}

TEST_F(Channels, ResolutionFailuresAreRecordedAndPassedOn) {
  struct Case {
    const char* name;
    EndpointConfig endpoint;
    std::function<void()> script;
    QString message;
  };
  const Case cases[] = {
      {"grant without base", channelEndpoint(kFreeChannelId),
       [&] { maker.set("/free/connect", okEnvelope(parse(R"({"key":"k"})"))); }, "暂时拿不到公益额度，稍后再试。"},
      {"grant naming a foreign host", channelEndpoint(kFreeChannelId),
       [&] { maker.set("/free/connect", okEnvelope(parse(R"({"key":"k","baseUrl":"https://evil.example/v1"})"))); },
       "渠道地址 evil.example 不是 Pendraleth 的服务器，已拒绝把登录凭据发过去。请重新登录或稍后再试。"},
      {"official without any base", channelEndpoint(kOfficialChannelId),
       [&] { maker.set("/provider/official/verify", okEnvelope(Json::object())); }, "暂时连不上官方通道，稍后再试。"},
      {"server refusal", channelEndpoint(kOfficialChannelId),
       [&] { maker.set("/provider/official/verify", failEnvelope(403, "没有官方模型的资格", "40300")); }, "没有官方模型的资格"},
  };
  for (const Case& c : cases) {
    c.script();
    const auto e = failureAs<AIException>(resolver.resolveOnce(c.endpoint));
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->message(), c.message) << c.name;
    EXPECT_EQ(health.healthOf(c.endpoint.id), ProviderHealth::failed) << c.name;
    EXPECT_EQ(health.messageFor(c.endpoint.id), c.message) << c.name;
  }
  EXPECT_TRUE(stored.empty());

  // A custom endpoint whose key is only spaces fails before anything is sent.
  const auto noKey = failureAs<AIException>(resolver.resolveOnce(customEndpoint("custom-9", "https://a", "m", QStringLiteral("   "))));
  ASSERT_TRUE(noKey);
  EXPECT_EQ(noKey->type(), AIExceptionType::noApiKey);
  EXPECT_EQ(noKey->message(), QStringLiteral("还没有填 本机模型 的 API Key。到「设置 → AI 提供商 → 本机模型」粘贴一把就能用。"));
  EXPECT_FALSE(runTask(resolver.resolveOnce(customEndpoint("custom-9", "https://a", "m"))));
}

TEST_F(Channels, OfficialVerifyRefreshesOnceAndKeepsTheStoredBase) {
  maker.set("/provider/official/verify", okEnvelope(Json::object()));
  maker.requireToken("/provider/official/verify", "tok-2");
  api.refreshedToken = QStringLiteral("tok-2");
  const auto resolved = runTask(resolver.resolveOnce(channelEndpoint(kOfficialChannelId, relay())));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(api.refreshes, 1);
  EXPECT_EQ(resolved->baseUrl, relay());
  EXPECT_EQ(resolved->apiKey, QStringLiteral("tok-2"));
  EXPECT_EQ(health.messageFor(kOfficialChannelId), QStringLiteral("已连通（资格校验通过，没有真的发 AI 请求）"));

  // Signed out: the login-expired refusal reads as an authentication failure.
  api.token.reset();
  api.refreshedToken.reset();
  const auto expired = failureAs<AIException>(resolver.resolveOnce(channelEndpoint(kOfficialChannelId, relay())));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->type(), AIExceptionType::authFailed);
}

TEST_F(Channels, ReadOnlyChannelChecks) {
  maker.set("/free/probe", okEnvelope(Json::object()));
  EXPECT_EQ(runTask(health.test(channelEndpoint(kFreeChannelId, {}, std::nullopt, "free"))), ProviderHealth::ok);
  EXPECT_EQ(health.messageFor(kFreeChannelId), QStringLiteral("已连通（服务端只读判定通过，没有发 AI 请求）"));
  maker.set("/provider/official/verify", failEnvelope(429, "", "42900"));
  EXPECT_EQ(runTask(health.test(channelEndpoint(kOfficialChannelId))), ProviderHealth::failed);

  // A seam without a configured server reads as offline.
  api.isConfigured = false;
  EXPECT_EQ(runTask(health.test(channelEndpoint(kOfficialChannelId))), ProviderHealth::failed);
  EXPECT_EQ(health.messageFor(kOfficialChannelId), kNoAccountServer);
}

// ---- bootstrap and relay-key sync -------------------------------------------------------

struct Upkeep : Channels {
  SettingsRig rig;
  void SetUp() override {
    Channels::SetUp();
    rig.start();
  }
};

TEST_F(Upkeep, BootstrapGivesASignedInWriterTheFreeChannelOnce) {
  EndpointSettings settings(*rig.settings);
  FreeChannelBootstrap bootstrap(account, settings);
  maker.set("/free/connect", grantReply(100));

  // Signed out: nothing changes.
  api.token.reset();
  runTask(bootstrap.runOnce());
  EXPECT_EQ(maker.calls("/free/connect"), 0);

  api.token = QStringLiteral("tok-1");
  auto first = bootstrap.runOnce();
  auto second = bootstrap.runOnce();
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(maker.calls("/free/connect"), 1);
  const auto all = settings.allEndpoints();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, QStringLiteral("公益 · 高级公益模型"));
  EXPECT_EQ(all[0].modelId, QStringLiteral("free_pro"));
  EXPECT_EQ(settings.selectedProvider(), kFreeChannelId);
  EXPECT_EQ(settings.modelFor(kFreeChannelId), QStringLiteral("free_pro"));
  runTask(bootstrap.runOnce());
  EXPECT_EQ(maker.calls("/free/connect"), 1);  // an existing free endpoint stops every later run
}

TEST_F(Upkeep, BootstrapLeavesAWriterWithAModelAndLogsFailures) {
  EndpointSettings settings(*rig.settings);
  settings.addEndpoint(customEndpoint("custom-1", "https://a", "m"));
  settings.setActiveProvider("custom-1");
  FreeChannelBootstrap bootstrap(account, settings);
  runTask(bootstrap.runOnce());
  EXPECT_EQ(maker.calls("/free/connect"), 0);

  settings.setActiveProvider("free");
  maker.set("/free/connect", failEnvelope(500, "坏了", "50000"));
  LogCapture log;
  runTask(bootstrap.runOnce());
  EXPECT_TRUE(log.contains(QStringLiteral("默认公益模型没配上（不影响使用）：")));
  EXPECT_EQ(settings.allEndpoints().size(), 1u);
}

TEST_F(Upkeep, RelayKeySyncWritesTheTokenOncePerChange) {
  EndpointSettings settings(*rig.settings);
  settings.upsertChannelEndpoint(channelEndpoint(kOfficialChannelId, relay()));
  RelayKeySync sync(account, *rig.registry);
  runTask(sync.run());
  EXPECT_EQ(rig.registry->endpointById(kOfficialChannelId)->apiKey, QStringLiteral("tok-1"));
  EXPECT_EQ(sync.lastToken(), QStringLiteral("tok-1"));
  rig.registry->setProviderKey(kOfficialChannelId, QStringLiteral("other"));
  runTask(sync.run());  // same token as last written: nothing
  EXPECT_EQ(rig.registry->endpointById(kOfficialChannelId)->apiKey, QStringLiteral("other"));
  api.token = QStringLiteral("tok-2");
  runTask(sync.run());
  EXPECT_EQ(rig.registry->endpointById(kOfficialChannelId)->apiKey, QStringLiteral("tok-2"));
}
