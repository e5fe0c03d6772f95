// Endpoint and selection operations, and switching the model with a live
// test against a loopback endpoint, with the rollback paths.
#include "ai/endpoint_settings.h"
#include "ai/model_switcher.h"
#include "ai/model_menu_sections.h"
#include "channel_rig.h"
#include "maker_fake.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Runs model switches against real settings, a real registry and a health record, with a loopback
// server as the model endpoint. The switcher tests the requested model through the health
// registry, changes the registry, tells its listeners and saves through the settings; the cases
// check which of these steps took effect and which were undone. Later members point into earlier
// ones, so the declaration order matters: the switcher is destroyed first, the rig and server
// last.
struct Switching : ::testing::Test {
  LoopbackModelServer server;
  SettingsRig rig;
  std::unique_ptr<EndpointSettings> settings;
  std::unique_ptr<ProviderHealthRegistry> health;
  std::unique_ptr<ModelSwitcher> switcher;
  std::vector<QString> heard;

  void SetUp() override {
    rig.start();
    settings = std::make_unique<EndpointSettings>(*rig.settings);
    const ProbeContext context{ChannelAccount{}, rig.registry->sharedAccess(), std::chrono::milliseconds(2000),
                               std::chrono::milliseconds(400)};
    health = std::make_unique<ProviderHealthRegistry>(context);
    // The listener notes the model id of each client it is handed, so `heard` shows a rollback as
    // well as the switch before it. Saving goes through the real settings, which is how broken
    // settings writes reach the switcher.
    switcher = std::make_unique<ModelSwitcher>(
        *rig.registry, testSwitchTarget(health.get(), context),
        std::vector<ModelSwitcher::Listener>{[this](std::shared_ptr<LlmClient> c) { heard.push_back(c->config().modelId); }},
        [this](QString p, QString m) { return settings->saveModelSelection(p, m); });
    settings->addEndpoint(customEndpoint("custom-a", server.base(), "m-a"));
    settings->addEndpoint(customEndpoint("custom-hang", server.base("/hang"), "m-h"));
    settings->addEndpoint(customEndpoint("custom-bad", server.base("/s401"), "m-b"));
    // Gives every case the same starting point: a switch that fails must leave custom-a active
    // with m-a.
    settings->setActiveProvider("custom-a");
  }
};

}  // namespace

TEST_F(Switching, GuardsBeforeAnyTest) {
  struct Case {
    QString provider;
    QString model;
    QString message;
  };
  // Three spaces count as no model, because the id is trimmed before it is checked, even though
  // custom-a itself exists.
  const Case cases[] = {
      {"custom-none", "", kSwitchNoProvider},
      {"custom-a", "   ", kSwitchNoModel},
  };
  for (const auto& c : cases) {
    const auto r = runTask(switcher->switchTo(c.provider, c.model));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message);
  }
  // Both refusals come before the connection test, so the server has seen no request at all.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Switching, ASuccessfulSwitchActivatesAndSaves) {
  // The padded id is trimmed once, up front: the registry, the saved choice and the listener all
  // get "m-new".
  const auto r = runTask(switcher->switchTo("custom-a", " m-new "));
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, kSwitchDone);
  EXPECT_EQ(rig.registry->activeProvider(), QStringLiteral("custom-a"));
  EXPECT_EQ(rig.registry->endpointById("custom-a")->modelId, QStringLiteral("m-new"));
  EXPECT_EQ(settings->modelFor("custom-a"), QStringLiteral("m-new"));
  EXPECT_EQ(heard, std::vector<QString>{QStringLiteral("m-new")});
  EXPECT_EQ(health->healthOf("custom-a"), ProviderHealth::ok);
}

TEST_F(Switching, AFailedTestChangesNothingAndAHangTimesOut) {
  const auto bad = runTask(switcher->switchTo("custom-bad", "m-b2"));
  EXPECT_FALSE(bad.success);
  EXPECT_FALSE(bad.timedOut);
  EXPECT_EQ(health->healthOf("custom-bad"), ProviderHealth::failed);
  // The switcher passes on the message kept in the health record, so the row and the switch result
  // show the same words.
  EXPECT_EQ(bad.message, *health->messageFor("custom-bad"));
  EXPECT_EQ(rig.registry->activeProvider(), QStringLiteral("custom-a"));
  EXPECT_EQ(rig.registry->endpointById("custom-bad")->modelId, QStringLiteral("m-b"));
  // An endpoint's own model and the remembered choice are separate values: custom-bad still
  // carries m-b in the registry, while nothing was ever remembered for it.
  EXPECT_EQ(settings->modelFor("custom-bad"), QString());

  // While the hanging test runs, a second switch is refused.
  auto hanging = switcher->switchTo("custom-hang", "m-h");
  // A QCoro task starts running when it is called, so the busy flag is already set here, before
  // anything waits on the task.
  EXPECT_TRUE(switcher->switching());
  const auto busy = runTask(switcher->switchTo("custom-a", "m-a"));
  EXPECT_EQ(busy.message, kSwitchBusy);
  const auto timedOut = runTask(std::move(hanging));
  EXPECT_FALSE(timedOut.success);
  EXPECT_TRUE(timedOut.timedOut);
  EXPECT_FALSE(switcher->switching());
  // Listeners hear only of a client that took effect; the failed, refused and timed-out switches
  // produced none.
  EXPECT_TRUE(heard.empty());
}

TEST_F(Switching, AFailedSaveRollsTheRegistryBack) {
  rig.breakSettingsWrites();
  const auto r = runTask(switcher->switchTo("custom-bad", "m-b") /* fails its test first */);
  EXPECT_FALSE(r.success);
  // This one passes its test, so the registry moves to m-other and the listener hears it before
  // the save fails; the rollback then has to undo both.
  const auto saved = runTask(switcher->switchTo("custom-a", "m-other"));
  EXPECT_FALSE(saved.success);
  EXPECT_EQ(saved.message, kSwitchNotSaved);
  EXPECT_EQ(rig.registry->activeProvider(), QStringLiteral("custom-a"));
  EXPECT_EQ(rig.registry->endpointById("custom-a")->modelId, QStringLiteral("m-a"));
  EXPECT_EQ(settings->modelFor("custom-a"), QString());
  ASSERT_EQ(heard.size(), 2u);  // the switch, then the restored client
  EXPECT_EQ(heard.back(), QStringLiteral("m-a"));
}

TEST_F(Switching, ATesterThatThrowsRollsBack) {
  // The unreachable co_return makes the lambda a coroutine. Without it the exception would leave
  // the call itself instead of being stored in the task and raised where the task is awaited.
  ModelSwitcher throwing(
      *rig.registry, [](EndpointConfig) -> QCoro::Task<ProbeOutcome> { throw std::runtime_error("boom"); co_return {}; },
      {}, [this](QString p, QString m) { return settings->saveModelSelection(p, m); });
  const auto r = runTask(throwing.switchTo("custom-bad", "m-b"));
  EXPECT_EQ(r.message, kSwitchThrew);
  EXPECT_EQ(rig.registry->activeProvider(), QStringLiteral("custom-a"));
  // The busy flag must be cleared on the exception path too, or every later switch would be
  // refused as busy.
  EXPECT_FALSE(throwing.switching());
}

TEST_F(Switching, SelectionOperations) {
  EXPECT_EQ(settings->modelFor("nobody"), QString());
  settings->setActiveProvider("not-there");  // accepted as is
  EXPECT_EQ(settings->selectedProvider(), QStringLiteral("not-there"));
  settings->setActiveProvider("custom-a");

  // Updating an id that is not stored changes nothing.
  const auto before = settings->allEndpoints().size();
  settings->updateEndpoint(customEndpoint("custom-zzz", "https://x", "m"));
  EXPECT_EQ(settings->allEndpoints().size(), before);

  // A channel id goes to the platform list, dropping a custom entry with it.
  settings->addEndpoint(customEndpoint(kFreeChannelId, "https://x", "m"));
  EXPECT_EQ(settings->customEndpoints().size(), 3u);
  EXPECT_EQ(rig.settings->platformEndpoints().size(), 1u);

  // Removing the active endpoint moves the registry, not the settings, to "free".
  settings->removeEndpoint("custom-a");
  EXPECT_EQ(rig.registry->activeProvider(), QStringLiteral("free"));
  EXPECT_EQ(settings->selectedProvider(), QStringLiteral("custom-a"));
  EXPECT_FALSE(rig.registry->endpointById("custom-a"));

  // A failing save puts the selection back and leaves no remembered model.
  rig.breakSettingsWrites();
  // The selection to put back is custom-a, whose endpoint was removed above. It is restored as it
  // stood, without asking whether the endpoint still exists.
  const auto r = runTask(settings->saveModelSelection("custom-hang", "m-x"));
  ASSERT_TRUE(r.isFailure());
  EXPECT_EQ(r.errorOrNull()->message(), QStringLiteral("模型设置保存失败"));
  EXPECT_EQ(settings->modelFor("custom-hang"), QString());
  EXPECT_EQ(settings->selectedProvider(), QStringLiteral("custom-a"));
}

TEST_F(Switching, SwitchPlanRestoresWhatTheChannelPreparationChanged) {
  settings->setModelFor("custom-a", "m-a");
  // The plan has to be taken before the channel is prepared, since it remembers the selection and
  // the target's model as they are at this moment.
  const auto plan = ProviderSwitchPlan::create(*settings, kFreeChannelId);
  EXPECT_FALSE(plan.needsRestore(*settings));
  settings->activateServerEndpoint("free-key", "https://relay.example/v1", kFreeChannelId, "free_pro", "公益 · 高级公益模型",
                                   QStringLiteral("dev-1"));
  EXPECT_EQ(rig.registry->endpointById(kFreeChannelId)->deviceId, QStringLiteral("dev-1"));
  ASSERT_TRUE(plan.needsRestore(*settings));
  // Puts custom-a back as the selection and forgets the model remembered for the free channel, but
  // leaves the m-a remembered for custom-a alone.
  plan.restore(*settings);
  EXPECT_EQ(settings->selectedProvider(), QStringLiteral("custom-a"));
  EXPECT_EQ(settings->modelFor(kFreeChannelId), QString());
  EXPECT_EQ(settings->modelFor("custom-a"), QStringLiteral("m-a"));
  // A custom target is never moved into the channel list by a restore.
  const auto customPlan = ProviderSwitchPlan::create(*settings, "custom-hang");
  settings->setActiveProvider("custom-hang");
  customPlan.restore(*settings);
  EXPECT_EQ(settings->customEndpoints().size(), 3u);
  // The model comes first in the pair, then the provider. Both are custom-a's again because the
  // second restore undid the move to custom-hang.
  const auto [model, provider] = resolveSelectedModel(settings.get(), rig.registry.get());
  EXPECT_EQ(provider, QStringLiteral("custom-a"));
  EXPECT_EQ(model, QStringLiteral("m-a"));
}

TEST_F(Switching, PreparingTheEndpointBehindARow) {
  MakerFake maker;
  LoopbackServerApi api(maker.baseUrl());
  api.token = QStringLiteral("tok-1");
  // Holds a pointer to `api`, so the token reset further down is seen without building a new
  // account.
  const ChannelAccount account{&api, {}};
  const auto entry = [](const QString& channel, const QString& model, const QString& endpointId = {}) {
    ModelMenuEntry e;
    e.channelId = channel;
    e.modelId = model;
    e.displayName = QStringLiteral("名");
    e.endpointId = endpointId;
    return e;
  };
  // An empty result means the endpoint is ready; a value is the message for the writer. The
  // endpoints are read afresh on each call, so a repeat sees what the previous one stored.
  const auto prepare = [&](ModelMenuEntry e, ChannelAccount a, QString statusBase = {}) {
    return runTask(prepareChannelEndpoint(a, settings.get(), std::move(e), settings->allEndpoints(), statusBase));
  };
  EXPECT_EQ(prepare(entry(kCustomChannelId, "m", "custom-gone"), account),
            QStringLiteral("这个模型对应的接入已经不在了（可能刚被删掉）。"));
  EXPECT_FALSE(prepare(entry(kCustomChannelId, "m", "custom-a"), account));
  EXPECT_EQ(prepare(entry(kFreeChannelId, "free"), ChannelAccount{}),
            QStringLiteral("账号状态还没读出来，官方 / 公益的模型暂时用不了；先看「自定义接入」里的模型。"));

  // A key without an address is not enough to build an endpoint, so this counts as unavailable.
  maker.set("/free/connect", okEnvelope(Json{{"key", "k"}}));
  EXPECT_EQ(prepare(entry(kFreeChannelId, "free"), account), QStringLiteral("公益模型暂时不可用，稍后再试。"));
  maker.set("/free/connect", okEnvelope(Json{{"key", "k"}, {"baseUrl", "https://relay.example/v1"}}));
  EXPECT_FALSE(prepare(entry(kFreeChannelId, "free"), account));
  EXPECT_EQ(settings->selectedProvider(), kFreeChannelId);
  EXPECT_EQ(rig.registry->endpointById(kFreeChannelId)->name, QStringLiteral("公益 · 名"));
  // Already issued for exactly that model: no server call.
  EXPECT_FALSE(prepare(entry(kFreeChannelId, "free"), account));
  // The two calls are the reply without an address and the complete one; the repeat added none.
  EXPECT_EQ(maker.calls("/free/connect"), 2);

  maker.set("/provider/official/verify", okEnvelope(Json::object()));
  EXPECT_EQ(prepare(entry(kOfficialChannelId, "o1"), account), QStringLiteral("官方服务暂时不可用，稍后再试。"));
  // The verify reply names no address, so the one passed in is used, with the account token as the
  // key. On failure value_or prints the message instead of a bare flag.
  EXPECT_EQ(prepare(entry(kOfficialChannelId, "o1"), account, QStringLiteral("https://official.example/v1")).value_or("ready"), QStringLiteral("ready"));
  EXPECT_EQ(rig.registry->endpointById(kOfficialChannelId)->apiKey, QStringLiteral("tok-1"));
  EXPECT_EQ(rig.registry->endpointById(kOfficialChannelId)->baseUrl, QStringLiteral("https://official.example/v1"));
  api.token.reset();
  EXPECT_EQ(prepare(entry(kOfficialChannelId, "o2"), account),
            QStringLiteral("登录已过期，请重新登录。入口在「设置 → 我的账号」，登录后再回来切换模型。"));
  // A server refusal passes on to the row handler.
  maker.set("/provider/official/verify", failEnvelope(403, "没有资格", "40300"));
  // The token is still missing here, yet the 403 wins over the expired-login message, and it
  // arrives as an exception rather than as a returned text.
  EXPECT_TRUE(failureAs<ApiError>(
      prepareChannelEndpoint(account, settings.get(), entry(kOfficialChannelId, "o3"), settings->allEndpoints(), {})));
}
