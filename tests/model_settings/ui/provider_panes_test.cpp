// The provider page's official, free and overview modules and its rail,
// driven by element keys against a real settings service in a temporary
// home, the maker's server on loopback (MakerFake behind a ServerApi that
// really speaks HTTP) and the loopback model server.
#include "ai/model_channels.h"
#include "channel_rig.h"
#include "core/error_hooks.h"
#include "log_capture.h"
#include "maker_fake.h"
#include "model_settings/model_probes.h"
#include "model_settings/ui/free_models_pane.h"
#include "model_settings/ui/model_menu.h"
#include "model_settings/ui/model_parts.h"
#include "model_settings/ui/models_overview_pane.h"
#include "model_settings/ui/official_models_pane.h"
#include "model_settings/ui/provider_page.h"
#include "model_settings/ui/usage_records_dialog.h"
#include "qt_wait.h"
#include "screens_rig.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Drives the provider widgets by element key and checks what they show, what the settings and
// health records hold, and which requests went out. Two loopback servers take part: the maker's
// fake answers lists, account and connection calls, and the addresses it hands out lead to the
// model server, where chats and probes arrive. A test first changes canned answers, then hosts a
// pane, waits for loading to end, clicks, and waits again until the pane is no longer busy. The
// waits matter because the work continues on the event loop after a click returns.
const char* kToken = "acct-token-5f2e9d";

// The three official models differ on purpose: o1 costs 2, o2 costs 0.5 and is the recommended
// one, and o3 costs 1 and has no display name, so its id must stand in. Each call builds a new
// value, so a test may edit its copy.
Json officialModels() {
  return Json::parse(R"({"official":{"models":[
      {"id":"o1","displayName":"官方一号","costMultiplier":2},
      {"id":"o2","displayName":"官方二号","recommended":true,"costMultiplier":0.5},
      {"id":"o3","displayName":"","costMultiplier":1}]},
    "free":{"available":true,"models":[{"id":"f1","displayName":"公益一号"}]}})");
}

// The model channels over a maker's server on loopback.
struct MakerRig : ChannelsRig {
  // Answers are registered here, before a pane can ask, and hold until a test sets the same path
  // again. Passing configured as false gives a rig whose panes must act as if there were no
  // server.
  explicit MakerRig(bool dark = false, int width = 1440, bool configured = true) : ChannelsRig(dark, width) {
    // Members are constructed before this body runs, so the maker's fake already has an address
    // although it is declared further down.
    api = std::make_unique<LoopbackServerApi>(maker.baseUrl());
    api->token = QString::fromLatin1(kToken);
    api->isConfigured = configured;
    ModelChannelOptions options;
    options.serverApi = api.get();
    options.deviceId = [] { return QStringLiteral("dev-1"); };
    // Takes the place of the base rig's channels, now with the server API and a fixed device id,
    // while keeping the same settings and registry.
    channels = std::make_unique<ModelChannels>(*rig.settings, *rig.registry, std::move(options));
    maker.set("/provider/models", okEnvelope(officialModels()));
    maker.set("/free/models", okEnvelope(Json::parse(
        R"({"available":true,"models":[{"id":"f1","displayName":"公益一号","description":"体验用的小模型"},
                                          {"id":"f2","displayName":"公益二号"}]})")));
    // The two channel names are picked for their order: compared as plain text, 线路10 would come
    // before 线路2. o3 has no entry here and so belongs to no channel.
    maker.set("/provider/models/insights",
              okEnvelope(Json::parse(R"({"models":[{"id":"o1","channelName":"线路10","successRate":90},
                                                  {"id":"o2","channelName":"线路2","successRate":70}]})")));
    // The empty nickname makes the account row fall back to the user name, and the empty base URL
    // leaves the verify call as the source of the address.
    maker.set("/provider/official/status",
              okEnvelope(Json{{"account", {{"nickname", ""}, {"username", "writer"}, {"phoneMasked", "138****0000"}}},
                              {"baseUrl", ""}}));
    // The address leads to the model server, so the test message sent after saving arrives where
    // its requests can be inspected.
    maker.set("/provider/official/verify", okEnvelope(Json{{"baseUrl", server.base(QStringLiteral("/v1")).toStdString()}}));
    // The granted model id f1-real matches neither listed id, which lets a test tell the server's
    // id from the one picked. The key is a distinctive text that can be searched for in files and
    // widgets.
    maker.set("/free/connect", okEnvelope(Json{{"key", "free-grant-key-77"},
                                               {"baseUrl", server.base(QStringLiteral("/v1")).toStdString()},
                                               {"modelId", "f1-real"}}));
    maker.set("/free/probe", okEnvelope(Json::object()));
  }
  // Works for a section that is built from the channels alone. The raw pointer is returned so that
  // a test can ask the pane about loading() and busy().
  template <typename Pane>
  Pane* host() {
    auto* pane = new Pane(*channels);
    window->host(pane);
    return pane;
  }
  // Searches again on each call, so a label that was rebuilt in the meantime is still found. A
  // missing one gives a non-empty marker, so isEmpty() is true only for a label that exists and is
  // blank.
  QString text(const QString& key) {
    auto* l = byKey<QLabel>(&top(), key);
    return l ? l->text() : QStringLiteral("<missing %1>").arg(key);
  }
  // Counts as shown when nothing between the element and the window is hidden, whether or not the
  // window itself is on screen. An absent element counts as not shown.
  bool shown(const QString& key) {
    auto* w = byKey(&top(), key);
    return w && w->isVisibleTo(&top());
  }

  // Whether any text the window shows or hands to assistive tools holds `secret`.
  bool showsAnywhere(const QString& secret) {
    // Walks through all descendants, hidden ones too. Object names are part of the search because
    // element keys can be built from ids.
    for (const QWidget* w : top().findChildren<QWidget*>()) {
      QStringList texts{w->objectName(), w->toolTip(), w->accessibleName(), w->accessibleDescription()};
      if (auto* l = qobject_cast<const QLabel*>(w)) texts << l->text();
      if (auto* b = qobject_cast<const QAbstractButton*>(w)) texts << b->text();
      for (const QString& text : texts)
        if (text.contains(secret)) return true;
    }
    return false;
  }

  MakerFake maker;
  std::unique_ptr<LoopbackServerApi> api;
};

}  // namespace

// The official module: selection rule, account row, save-and-test with the
// round trip, and the endpoint saved without its key.
TEST(OfficialModels, LoadsPicksSavesAndTests) {
  // Created before the rig, so that lines logged while the rig is being set up are captured as
  // well.
  LogCapture logs;
  MakerRig t;
  auto* pane = t.host<OfficialModelsSection>();
  // The model list and the account status are separate answers, so the wait also needs the account
  // row to have left its unknown text.
  ASSERT_TRUE(waitUntil([&] { return !pane->loading() && t.text("official-account-value") != QStringLiteral("未知（还没登录，或连不上服务端）"); }));
  // Nothing remembered: the first recommended model.
  EXPECT_EQ(t.text("official-model-picker-value"), QStringLiteral("官方二号"));
  // With the nickname empty, the row is made from the user name followed by the masked phone
  // number.
  EXPECT_EQ(t.text("official-account-value"), QStringLiteral("writer（138****0000）"));
  EXPECT_FALSE(byKey(&t.top(), QStringLiteral("official-account-hint")));

  // The picker: search, filter, pick a model whose display name is empty.
  clickKey(&t.top(), QStringLiteral("official-model-picker"));
  // The pick rows do not have to exist when the click returns, so each step in the picker waits
  // for its element before touching it.
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("official-pick-o3")) != nullptr; }));
  byKey<QLineEdit>(&t.top(), QStringLiteral("official-model-search"))->setText(QStringLiteral("没有这个"));
  ASSERT_TRUE(waitUntil([&] { return t.shown(QStringLiteral("official-model-no-match")); }));
  clickKey(&t.top(), QStringLiteral("official-model-search-clear"));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("official-pick-o3")) != nullptr; }));
  clickKey(&t.top(), QStringLiteral("official-pick-o3"));
  ASSERT_TRUE(waitUntil([&] { return t.text("official-model-picker-value") == QStringLiteral("o3"); }));
  // An unsaved pick survives a settings change.
  t.channels->settings().setModelFor(QStringLiteral("custom-x"), QStringLiteral("m"));
  // The change above concerns another provider but still alters the settings; a pane that
  // re-applied its selection rule would jump back to o2 here.
  EXPECT_EQ(t.text("official-model-picker-value"), QStringLiteral("o3"));

  clickKey(&t.top(), QStringLiteral("official-save"));
  ASSERT_TRUE(waitUntil([&] { return !pane->busy() && !t.text("official-message").isEmpty(); }));
  const QString message = t.text("official-message");
  // The measured milliseconds vary from run to run, so only the text before and after the number
  // is compared.
  EXPECT_TRUE(message.startsWith(QStringLiteral("已连接：o3 现在就能用（刚发了一条测试消息，往返 "))) << message.toStdString();
  EXPECT_TRUE(message.endsWith(QStringLiteral(" 毫秒）。")));
  EXPECT_EQ(t.channels->settings().selectedProvider(), kOfficialChannelId);
  EXPECT_EQ(t.channels->settings().modelFor(kOfficialChannelId), QStringLiteral("o3"));
  EXPECT_EQ(t.channels->health().healthOf(kOfficialChannelId), ProviderHealth::ok);
  EXPECT_TRUE(byKey(&t.top(), QStringLiteral("provider-status-chip-ok")));
  // The account token went to the relay, never into a file or a log line.
  t.rig.flush();
  // The flush above comes first, so a write still waiting in the queue cannot reach the disk after
  // this search and go unnoticed.
  EXPECT_TRUE(t.rig.filesContaining(QString::fromLatin1(kToken)).isEmpty());
  EXPECT_FALSE(logs.contains(QString::fromLatin1(kToken)));
  EXPECT_FALSE(t.showsAnywhere(QString::fromLatin1(kToken)));
  bool chatSent = false;
  // The chat must show up at the model server; the success message alone would not prove that a
  // message was sent.
  for (const auto& r : t.server.requests()) chatSent = chatSent || r.path.find("chat/completions") != std::string::npos;
  EXPECT_TRUE(chatSent);
}

// Each failure ends in the message line, and nothing is saved before the
// endpoint could be activated.
TEST(OfficialModels, FailuresEndInTheMessageLine) {
  // Each case bends the canned answers before the pane is hosted. The saved flag tells whether the
  // official channel must end up selected: false when no address could be obtained, true when only
  // the test message failed.
  const struct {
    const char* name;
    std::function<void(MakerRig&)> setUp;
    QString message;
    bool saved;
  } cases[] = {
      {"verify refused", [](MakerRig& t) { t.maker.set("/provider/official/verify", failEnvelope(403, "没有资格", "40300")); },
       QStringLiteral("测试连接没通过：没有资格"), false},
      {"no base url anywhere", [](MakerRig& t) { t.maker.set("/provider/official/verify", okEnvelope(Json::object())); },
       QStringLiteral("测试连接没通过：暂时拿不到服务地址，稍后再试。"), false},
      {"saved, test failed",
       [](MakerRig& t) {
         // The address itself is usable, so saving goes through; it is the chat under this path
         // that fails afterwards.
         t.maker.set("/provider/official/verify",
                     okEnvelope(Json{{"baseUrl", t.server.base(QStringLiteral("/s500/v1")).toStdString()}}));
       },
       QStringLiteral("已保存，但测试没通过："), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakerRig t;
    c.setUp(t);
    auto* pane = t.host<OfficialModelsSection>();
    // Saving needs a chosen model, so the end of loading is not enough and the selection is
    // awaited too.
    ASSERT_TRUE(waitUntil([&] { return !pane->loading() && pane->selected(); }));
    clickKey(&t.top(), QStringLiteral("official-save"));
    ASSERT_TRUE(waitUntil([&] { return !pane->busy() && !t.text("official-message").isEmpty(); }));
    // Only the beginning is compared, because the last case goes on with the reason of the
    // failure.
    EXPECT_TRUE(t.text("official-message").startsWith(c.message)) << t.text("official-message").toStdString();
    EXPECT_EQ(byKey<PaneMessage>(&t.top(), QStringLiteral("official-message"))->isError(), true);
    EXPECT_EQ(t.channels->settings().selectedProvider() == kOfficialChannelId, c.saved);
    // The failure is recorded in the health even in the two cases where nothing was saved.
    EXPECT_EQ(t.channels->health().healthOf(kOfficialChannelId), ProviderHealth::failed);
  }
}

// The free module: fetch opens the picker, connect stores the grant as the
// active free endpoint (its key never in settings.json) without a chat.
TEST(FreeModels, FetchPickConnect) {
  MakerRig t;
  auto* pane = t.host<FreeModelsSection>();
  ASSERT_TRUE(waitUntil([&] { return !pane->loading(); }));
  EXPECT_EQ(t.text("free-model-value"), QStringLiteral("公益一号"));
  EXPECT_EQ(t.text("free-model-description"), QStringLiteral("体验用的小模型"));
  clickKey(&t.top(), QStringLiteral("free-fetch"));
  ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("free-pick-f2")) != nullptr; }));
  // The fetch is still running while its picker is open; it ends when a model has been picked,
  // which is why the next wait looks at busy() again.
  EXPECT_TRUE(pane->busy());
  clickKey(&t.top(), QStringLiteral("free-pick-f2"));
  ASSERT_TRUE(waitUntil([&] { return !pane->busy() && t.text("free-model-value") == QStringLiteral("公益二号"); }));
  clickKey(&t.top(), QStringLiteral("free-connect"));
  ASSERT_TRUE(waitUntil([&] { return !pane->busy() && !t.text("free-message").isEmpty(); }));
  // The message names 公益二号, the model picked, while the stored id checked below is the f1-real
  // that the server granted.
  EXPECT_EQ(t.text("free-message"), QStringLiteral("已连接公益模型 公益二号。"));
  EXPECT_EQ(t.channels->settings().selectedProvider(), kFreeChannelId);
  // The server's id is stored, the name keeps the pick.
  EXPECT_EQ(t.channels->settings().modelFor(kFreeChannelId), QStringLiteral("f1-real"));
  EXPECT_EQ(t.channels->health().messageFor(kFreeChannelId).value_or(QString()), QStringLiteral("已连上（没消耗次数）"));
  t.rig.flush();
  EXPECT_TRUE(t.rig.filesContaining(QStringLiteral("free-grant-key-77")).isEmpty());
  EXPECT_FALSE(t.showsAnywhere(QStringLiteral("free-grant-key-77")));
  // Connecting goes through the maker's probe call, so the model server must not have seen a
  // single chat request.
  for (const auto& r : t.server.requests()) EXPECT_EQ(r.path.find("chat/completions"), std::string::npos);

  // A grant without a key changes nothing stored.
  t.maker.set("/free/connect", okEnvelope(Json{{"key", ""}, {"baseUrl", "http://127.0.0.1:9"}}));
  // Moves the selection away from the free channel first; otherwise a wrong activation by the
  // failed connect would leave the value unchanged and stay hidden.
  t.channels->settings().setActiveProvider(QStringLiteral("custom-none"));
  clickKey(&t.top(), QStringLiteral("free-connect"));
  // The success text of the first connect may still be standing, so waiting for a non-empty
  // message would end too early. The start of the failure text is awaited instead.
  ASSERT_TRUE(waitUntil([&] { return !pane->busy() && t.text("free-message").startsWith(QStringLiteral("这次没能")); }));
  EXPECT_EQ(t.channels->settings().selectedProvider(), QStringLiteral("custom-none"));
}

TEST(FreeModels, ClosedChannelShowsOnlyItsNotice) {
  MakerRig t;
  Json lists = officialModels();
  // The channel is closed in the combined list and in the free list alike, so the result does not
  // depend on which of the two the pane reads.
  lists["free"] = {{"available", false}, {"message", ""}};
  t.maker.set("/provider/models", okEnvelope(lists));
  t.maker.set("/free/models", okEnvelope(Json{{"available", false}}));
  auto* pane = t.host<FreeModelsSection>();
  ASSERT_TRUE(waitUntil([&] { return !pane->loading(); }));
  EXPECT_TRUE(t.shown(QStringLiteral("free-unavailable-notice")));
  // The button is not created at all while the channel is closed, which is stricter than being
  // hidden.
  EXPECT_FALSE(byKey(&t.top(), QStringLiteral("free-connect")));
  auto* label = byKey<QFrame>(&t.top(), QStringLiteral("free-unavailable-notice"))->findChild<QLabel*>();
  // The server sent no message of its own, so the pane's default wording has to appear. Only the
  // end is compared because other text may stand in front.
  EXPECT_TRUE(label->text().endsWith(QStringLiteral("公益额度暂未开放")));
}

// Without a server of the maker in this build, both panes say so at once
// and ask nothing; a pane closed before its load completes changes nothing.
TEST(ProviderPanes, NoServerNoticeAndClosedBeforeLoad) {
  {
    MakerRig t(false, 1440, false);
    t.host<OfficialModelsSection>();
    // Checked without a wait: the notice must already be there when the pane has been hosted.
    EXPECT_TRUE(t.shown(QStringLiteral("official-no-server")));
    EXPECT_FALSE(byKey<QWidget>(&t.top(), QStringLiteral("official-usage-records"))->isEnabled());
    EXPECT_FALSE(byKey<QWidget>(&t.top(), QStringLiteral("official-usage-records"))->toolTip().isEmpty());
    // The disabled button also drops the arrow, which would promise that it leads somewhere; the
    // tooltip is filled instead.
    EXPECT_FALSE(byKey<QPushButton>(&t.top(), QStringLiteral("official-usage-records"))->text().contains(QStringLiteral("›")));
    EXPECT_TRUE(t.window->shoot(QStringLiteral("mpanes-official-no-server-1440-light"), QString()));
    t.host<FreeModelsSection>();
    EXPECT_TRUE(t.shown(QStringLiteral("free-no-server")));
    // Gives a request that was merely queued the chance to go out, so that the zero below means
    // something.
    QCoreApplication::processEvents();
    EXPECT_EQ(t.maker.calls("/provider/models"), 0);
    // The world screens' menu, which offers no own endpoint, does not send
    // the writer to one beside its note that they are not supported.
    for (const bool world : {false, true}) {
      SCOPED_TRACE(world ? "world menu" : "full menu");
      // The set limits the menu to the two maker channels; without it the menu also offers the
      // writer's own endpoints and may point to them.
      auto* menu = world ? new ModelMenuDialog(*t.channels, std::nullopt, QSet<QString>{kOfficialChannelId, kFreeChannelId})
                         : new ModelMenuDialog(*t.channels, std::nullopt);
      t.window->host(menu);
      auto* notice = byKey<QLabel>(menu, QStringLiteral("model-menu-notice"));
      ASSERT_TRUE(waitUntil([&] { return notice->isVisibleTo(menu); }));
      EXPECT_TRUE(notice->text().contains(QStringLiteral("没有配置账号服务器")));
      EXPECT_EQ(notice->text().contains(QStringLiteral("自定义接入")), !world) << notice->text().toStdString();
      EXPECT_EQ(byKey(menu, QStringLiteral("model-menu-custom-unsupported-note")) != nullptr, world);
    }
  }
  MakerRig t;
  // The answer is held back so that each screen is gone before it comes.
  t.maker.set("/provider/models", {200, okEnvelope(officialModels()).body, 300});
  const QString before = t.channels->settings().selectedProvider();
  // Factories are used because a screen starts loading when it is made and hosted, and each must
  // be deleted before the next one is built.
  const std::function<QWidget*()> screens[] = {
      [&] { return new OfficialModelsSection(*t.channels); }, [&] { return new FreeModelsSection(*t.channels); },
      [&] { return new ProviderModulePane(*t.channels); }, [&] { return new ModelMenuDialog(*t.channels, std::nullopt); },
      [&] { return new ProviderSettingsPage(t.channels.get()); }};
  for (const auto& make : screens) {
    QWidget* screen = make();
    t.window->host(screen);
    // Deletes the screen while its load is still pending; whatever resumes later must notice that
    // the widget is gone.
    delete screen;
  }
  // Makes sure that requests really went out. If none had been sent, the checks below would pass
  // without testing a late answer.
  ASSERT_TRUE(waitUntil([&] { return t.maker.calls("/provider/models") >= 6; }));
  // The answers arrive after the panes left: nothing to touch, nothing changed.
  for (int i = 0; i < 30; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
  EXPECT_EQ(t.channels->settings().selectedProvider(), before);
  EXPECT_EQ(t.channels->health().healthOf(kOfficialChannelId), ProviderHealth::unknown);
}

TEST(ModelProbes, SummaryAndLines) {
  using R = ModelProbeResult;
  // Timings cover reachable models only. The first case averages (120 + 181) / 2 = 150.5, shown as
  // 151; the second has no reachable model and so prints no timings; the third ignores the 3 and
  // the 1 and averages 10 alone. A group with a count of zero is left out, except the reachable
  // one.
  const struct {
    std::vector<R> results;
    QString summary;
  } cases[] = {
      {{{ModelProbeStatus::ok, 120}, {ModelProbeStatus::ok, 181}},
       QStringLiteral("共 2 个模型 · 可连通 2 · 平均 151 ms · 最慢 181 ms · 最快 120 ms")},
      {{{ModelProbeStatus::failed, 5}, {ModelProbeStatus::failed, 9}}, QStringLiteral("共 2 个模型 · 可连通 0 · 不可用 2")},
      {{{ModelProbeStatus::ok, 10}, {ModelProbeStatus::unsupported, 3}, {ModelProbeStatus::failed, 1}},
       QStringLiteral("共 3 个模型 · 可连通 1 · 不可用 1 · 不可测 1 · 平均 10 ms · 最慢 10 ms · 最快 10 ms")},
  };
  for (const auto& c : cases) {
    QHash<QString, R> map;
    // The keys are mere indexes. A QHash has no fixed order, so the summary may not depend on the
    // order of its entries.
    for (size_t i = 0; i < c.results.size(); ++i) map.insert(QString::number(i), c.results[i]);
    EXPECT_EQ(probeSummary(map), c.summary);
  }
  EXPECT_EQ(probeLine({ModelProbeStatus::ok, 12}), QStringLiteral("可连通 · 延迟 12 ms"));
  EXPECT_EQ(probeLine({ModelProbeStatus::failed, 3}), QStringLiteral("不可用 · 延迟 3 ms"));
  EXPECT_EQ(probeLine({ModelProbeStatus::unsupported, 0}), QStringLiteral("不可测 · 延迟 0 ms"));
}

// Ten models: four probes at most in flight, the button counting k/10, then
// the summary; three models start three workers.
TEST(ModelsOverview, TestsFourAtATimeWithCounter) {
  // Three models stay below the limit of four workers and ten exceed it, so both sides of the
  // limit are covered.
  for (const int count : {3, 10}) {
    SCOPED_TRACE(count);
    ChannelsRig t;
    for (int i = 0; i < count; ++i)
      t.channels->settings().addEndpoint(customEndpoint(QStringLiteral("custom-%1").arg(i), t.server.base(QStringLiteral("/v1")),
                                                        QStringLiteral("m%1").arg(i)));
    auto* pane = new ProviderModulePane(*t.channels);
    t.window->host(pane);
    ASSERT_TRUE(waitUntil([&] { return !pane->loading(); }));
    int inFlight = 0, maxInFlight = 0;
    QStringList counters;
    // Stands in for the network probe and has to be set before the click. The closure is kept in
    // pane->probe and the suspended coroutines still use its captures, so it must not be replaced
    // while probing. The entry is taken by value, so its copy lives in the coroutine frame.
    pane->probe = [&](ModelMenuEntry entry) -> QCoro::Task<ModelProbeResult> {
      ++inFlight;
      maxInFlight = std::max(maxInFlight, inFlight);
      // The pause hands control back so that other workers can start. Without it each probe would
      // finish before the next began, and the maximum would be 1.
      co_await QCoro::sleepFor(std::chrono::milliseconds(5));
      --inFlight;
      // The model id is m followed by its index, so m7 gives 7. Index 0 takes 120 ms, index 1
      // takes 181 ms and the rest fail.
      const int n = entry.modelId.mid(1).toInt();
      co_return n == 0 ? ModelProbeResult{ModelProbeStatus::ok, 120}
             : n == 1 ? ModelProbeResult{ModelProbeStatus::ok, 181}
                      : ModelProbeResult{ModelProbeStatus::failed, 7};
    };
    clickKey(pane, QStringLiteral("probe-all-models"));
    ASSERT_TRUE(pane->probing());
    // The button text changes along the way, so the condition collects each new text it sees while
    // it waits.
    ASSERT_TRUE(waitUntil([&] {
      if (auto* b = byKey<QPushButton>(pane, QStringLiteral("probe-all-models")))
        if (!counters.contains(b->text())) counters << b->text();
      return !pane->probing();
    }));
    // Gives 3 for three models and 4 for ten, so the test fails both when the limit is exceeded
    // and when it is not used fully.
    EXPECT_EQ(maxInFlight, std::min(count, 4));
    EXPECT_EQ(pane->done(), count);
    EXPECT_TRUE(counters.contains(QStringLiteral("⟳ 测试中 0/%1").arg(count)));
    // The last counter can be replaced by the summary before a poll sees it, so a complete done()
    // is accepted in its place.
    EXPECT_TRUE(counters.contains(QStringLiteral("⟳ 测试中 %1/%1").arg(count)) || pane->done() == count);
    const QString summary = byKey<QLabel>(pane, QStringLiteral("provider-probe-summary"))->text();
    EXPECT_TRUE(summary.contains(QStringLiteral("平均 151 ms · 最慢 181 ms · 最快 120 ms"))) << summary.toStdString();
    // Two models answer and the others fail: 1 of three, 8 of ten.
    EXPECT_TRUE(summary.contains(QStringLiteral("不可用 %1").arg(count - 2)));
    EXPECT_EQ(byKey<QLabel>(pane, QStringLiteral("provider-probe-custom:custom-0"))->text(), QStringLiteral("可连通 · 延迟 120 ms"));
  }
}

// The real probes: a 2xx endpoint is reachable, a 404 cannot be probed
// read-only, an endpoint removed after the list was built fails.
TEST(ModelsOverview, RealReadOnlyProbes) {
  ChannelsRig t;
  auto& eps = t.channels->settings();
  eps.addEndpoint(customEndpoint(QStringLiteral("custom-ok"), t.server.base(QStringLiteral("/v1")), QStringLiteral("m1")));
  eps.addEndpoint(customEndpoint(QStringLiteral("custom-404"), t.server.base(QStringLiteral("/s404/v1")), QStringLiteral("m2")));
  eps.addEndpoint(customEndpoint(QStringLiteral("custom-gone"), t.server.base(QStringLiteral("/v1")), QStringLiteral("m3")));
  auto* pane = new ProviderModulePane(*t.channels);
  t.window->host(pane);
  ASSERT_TRUE(waitUntil([&] { return !pane->loading(); }));
  // This rig has no account status to read, so the overview says so and points to the writer's own
  // endpoints.
  EXPECT_EQ(byKey<QLabel>(pane, QStringLiteral("provider-overview-message"))->text(),
            QStringLiteral("ⓘ 账号状态还没读出来，官方 / 公益的模型暂时用不了；先看「自定义接入」里的模型。"));
  const auto entries = pane->listedEntries();
  // The lookup goes to the current settings for each probe instead of a copy, which is how a
  // removal after listing becomes visible.
  ModelProber prober{t.channels->account(), t.channels->health().context(),
                     [&](const QString& id) -> std::optional<EndpointConfig> {
                       for (const auto& e : t.channels->settings().customEndpoints())
                         if (e.id == id) return e;
                       return std::nullopt;
                     }};
  // Must come after the entries were taken: the third entry is then still in the list but no
  // longer has an endpoint behind it.
  eps.removeEndpoint(QStringLiteral("custom-gone"));
  std::vector<ModelProbeStatus> got;
  // Probes one after another, so the results keep the order of the list and can be compared as a
  // sequence.
  for (const auto& e : entries) got.push_back(runTask(prober.probeModel(e)).status);
  EXPECT_EQ(got, (std::vector<ModelProbeStatus>{ModelProbeStatus::ok, ModelProbeStatus::unsupported, ModelProbeStatus::failed}));
  // Through the pane: the probe lines and nothing recorded in the health.
  clickKey(pane, QStringLiteral("probe-all-models"));
  // The pane has followed the removal, so it probes two endpoints now, not the three it first
  // listed.
  ASSERT_TRUE(waitUntil([&] { return !pane->probing() && pane->done() == 2; }));
  EXPECT_TRUE(byKey<QLabel>(pane, QStringLiteral("provider-probe-custom:custom-404"))->text().startsWith(QStringLiteral("不可测 · 延迟 ")));
  EXPECT_EQ(t.channels->health().healthOf(QStringLiteral("custom-ok")), ProviderHealth::unknown);
}

// The page: live rail, search switching to the overview and keeping it,
// the free entry hidden while the free channel is closed.
TEST(ProviderSettingsPage, RailSearchAndFreeEntry) {
  MakerRig t;
  auto* page = new ProviderSettingsPage(t.channels.get());
  t.window->host(page);
  EXPECT_EQ(page->module(), ProviderModule::official);
  EXPECT_TRUE(byKey(&t.top(), QStringLiteral("official-models-pane")));
  EXPECT_TRUE(byKey(&t.top(), QStringLiteral("provider-rail-selected-bar-provider-rail-official")));
  // The list ends with the official module, so each click is a real change and the search below
  // starts from a page other than the overview.
  const struct {
    const char* rail;
    const char* pane;
  } rail[] = {{"provider-rail-free", "free-models-pane"},
              {"provider-rail-custom", "custom-endpoints-pane"},
              {"provider-rail-overview", "models-overview-pane"},
              {"provider-rail-official", "official-models-pane"}};
  for (const auto& r : rail) {
    clickKey(&t.top(), QString::fromLatin1(r.rail));
    EXPECT_TRUE(waitUntil([&] { return byKey(&t.top(), QString::fromLatin1(r.pane)) != nullptr; })) << r.rail;
    EXPECT_TRUE(byKey<QWidget>(&t.top(), QString::fromLatin1(r.rail))->isEnabled());
  }
  byKey<QLineEdit>(&t.top(), QStringLiteral("provider-search-field"))->setText(QStringLiteral("官方"));
  // No wait here: typing a search must switch the module within the same call.
  EXPECT_EQ(page->module(), ProviderModule::overview);
  auto* overview = t.top().findChild<ProviderModulePane*>();
  ASSERT_TRUE(overview);
  ASSERT_TRUE(waitUntil([&] { return !overview->loading(); }));
  // All three official models match, o3 included although its display name is empty, so the search
  // looks at more than that name.
  EXPECT_TRUE(t.text("provider-overview-count").startsWith(QStringLiteral("搜索「官方」，命中 3 个模型")));
  // The rail changes the module, the non-empty search keeps the overview.
  clickKey(&t.top(), QStringLiteral("provider-rail-custom"));
  // The same object must still be there; a newly built overview would have lost its loaded list.
  EXPECT_EQ(t.top().findChild<ProviderModulePane*>(), overview);
  clickKey(&t.top(), QStringLiteral("provider-search-clear"));
  // The custom module chosen during the search was remembered, and it appears as soon as the
  // search no longer covers it.
  EXPECT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("custom-endpoints-pane")) != nullptr; }));

  // The free channel closed: the entry goes and a page on it moves to official.
  MakerRig closed;
  Json lists = officialModels();
  lists["free"] = {{"available", false}};
  closed.maker.set("/provider/models", okEnvelope(lists));
  closed.maker.set("/free/models", okEnvelope(Json{{"available", false}}));
  auto* other = new ProviderSettingsPage(closed.channels.get());
  closed.window->host(other);
  // Goes to the free module before the lists have come in, so the page is standing on the entry at
  // the moment it disappears.
  other->selectModule(ProviderModule::free);
  ASSERT_TRUE(waitUntil([&] { return !other->freeAvailable(); }));
  EXPECT_EQ(other->module(), ProviderModule::official);
  EXPECT_FALSE(byKey(&closed.top(), QStringLiteral("provider-rail-free")));
}

// The menu loads the maker's lists itself, and its filter bar narrows,
// orders and clears them.
TEST(ModelMenu, LoadsServerListsAndFilters) {
  MakerRig t;
  auto* menu = new ModelMenuDialog(*t.channels, std::nullopt);
  t.window->host(menu);
  EXPECT_TRUE(menu->loading());
  ASSERT_TRUE(waitUntil([&] { return !menu->loading(); }));
  EXPECT_EQ(byKey<QLabel>(menu, QStringLiteral("model-menu-group-hint-pendraleth-official"))->text(), QStringLiteral("3 个模型"));

  // Recommended only.
  clickKey(menu, QStringLiteral("model-menu-filter-recommended"));
  EXPECT_TRUE(menu->filter().recommendedOnly);
  EXPECT_EQ(menu->visibleRowKeys(), QStringList{QStringLiteral("pendraleth-official:o2")});
  EXPECT_EQ(byKey<QLabel>(menu, QStringLiteral("model-menu-summary"))->text(), QStringLiteral("只看推荐，找到 1 个模型"));
  // A second click takes the filter off again; otherwise the ratio checks below would see only o2.
  clickKey(menu, QStringLiteral("model-menu-filter-recommended"));

  // The ratio cycle: asc, desc, asc; rows without a multiplier stay last.
  const QStringList asc{QStringLiteral("pendraleth-official:o2"), QStringLiteral("pendraleth-official:o3"),
                        QStringLiteral("pendraleth-official:o1")};
  // The multipliers are 2 for o1, 1 for o3 and 0.5 for o2, so descending order is the exact
  // reverse of the ascending one above.
  const QStringList desc{QStringLiteral("pendraleth-official:o1"), QStringLiteral("pendraleth-official:o3"),
                         QStringLiteral("pendraleth-official:o2")};
  // The third step shows that the button goes back to ascending and does not pass through an
  // unsorted state.
  const std::pair<ProviderRatioSort, QStringList> cycle[] = {
      {ProviderRatioSort::asc, asc}, {ProviderRatioSort::desc, desc}, {ProviderRatioSort::asc, asc}};
  clickKey(menu, QStringLiteral("model-menu-group-pendraleth-official"));
  for (const auto& [sort, order] : cycle) {
    clickKey(menu, QStringLiteral("model-menu-sort-ratio"));
    EXPECT_EQ(menu->filter().ratioSort, sort);
    EXPECT_EQ(menu->visibleRowKeys(), order);
  }
  // The channel menu: natural order, a choice narrows, "全部渠道" clears.
  auto* channelButton = byKey<QToolButton>(menu, QStringLiteral("model-menu-channel-filter"));
  QStringList names;
  for (QAction* a : channelButton->menu()->actions()) names << a->objectName();
  // Numbers inside the names are compared as numbers, so 2 stands before 10, and the entry for all
  // channels comes first.
  EXPECT_EQ(names, (QStringList{QStringLiteral("model-menu-channel-all"), QStringLiteral("model-menu-channel-option-线路2"),
                                QStringLiteral("model-menu-channel-option-线路10")}));
  // Triggers the action directly, so the popup menu never has to be opened.
  channelButton->menu()->findChild<QAction*>(QStringLiteral("model-menu-channel-option-线路10"))->trigger();
  // Only o1 is on this channel: o2 is on 线路2, and o3 has no channel and drops out as well.
  EXPECT_EQ(menu->visibleRowKeys(), QStringList{QStringLiteral("pendraleth-official:o1")});
  EXPECT_TRUE(channelButton->text().contains(QStringLiteral("线路10")));
  // On the free page the bar is hidden, and the active filter still rules.
  clickKey(menu, QStringLiteral("model-menu-back"));
  channelButton->menu()->findChild<QAction*>(QStringLiteral("model-menu-channel-all"))->trigger();
  // Choosing all channels is stored as an empty channel name, not as a name of its own.
  EXPECT_TRUE(menu->filter().channel.isEmpty());
  clickKey(menu, QStringLiteral("model-menu-group-pendraleth-free"));
  EXPECT_FALSE(byKey<QWidget>(menu, QStringLiteral("model-menu-channel-filter"))->isVisibleTo(menu));
  EXPECT_TRUE(byKey<QWidget>(menu, QStringLiteral("free-model-experience-only-note"))->isVisibleTo(menu));
}

TEST(ProviderPanes, Screenshots) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      const QString suffix = QStringLiteral("%1-%2").arg(width).arg(dark ? "dark" : "light");
      MakerRig t(dark, width);
      t.channels->settings().addEndpoint(customEndpoint(QStringLiteral("custom-1"), t.server.base(QStringLiteral("/v1")),
                                                        QStringLiteral("deepseek-chat")));
      // One usage record, whose total matches its parts: 1200 + 340 = 1540. Its row index 0 is
      // part of the key awaited below.
      t.maker.set("/me/credits/usage",
                  okEnvelope(Json{{"items", Json::array({{{"createdAt", "2026-03-07T01:05:00Z"}, {"purposeLabel", "章节生成"},
                                                          {"modelName", "o2"}, {"inputCredits", 1200}, {"outputCredits", 340},
                                                          {"credits", 1540}, {"balanceAfter", 1234567},
                                                          {"purposeSource", "inferred"}}})}}));
      auto* page = new ProviderSettingsPage(t.channels.get());
      t.window->host(page);
      ASSERT_TRUE(waitUntil([&] { return t.text("official-account-value").startsWith(QStringLiteral("writer")); }));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("mpanes-official-") + suffix, QString()));
      // The usage records, opened from the account row.
      clickKey(&t.top(), QStringLiteral("official-usage-records"));
      // Waits for a cell of the first record, not just for the dialog, so that the picture shows
      // loaded data.
      ASSERT_TRUE(waitUntil([&] { return byKey(&t.top(), QStringLiteral("credits-usage-credits-0")) != nullptr; }));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("mpanes-usage-") + suffix, QString()));
      clickKey(&t.top(), QStringLiteral("credits-usage-close"));
      // The dialog must be gone before the next click and picture, or it would still cover the
      // page.
      ASSERT_TRUE(waitUntil([&] { return t.top().findChild<UsageRecordsDialog*>() == nullptr; }));

      clickKey(&t.top(), QStringLiteral("provider-rail-free"));
      ASSERT_TRUE(waitUntil([&] { return t.text("free-model-value") == QStringLiteral("公益一号"); }));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("mpanes-free-") + suffix, QString()));

      clickKey(&t.top(), QStringLiteral("provider-rail-overview"));
      auto* overview = t.top().findChild<ProviderModulePane*>();
      ASSERT_TRUE(waitUntil([&] { return overview && !overview->loading(); }));
      clickKey(&t.top(), QStringLiteral("probe-all-models"));
      // Requires done() above zero as well, because probing() is also false before a run has
      // started.
      ASSERT_TRUE(waitUntil([&] { return !overview->probing() && overview->done() > 0; }));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("mpanes-overview-") + suffix, QString()));

      // The model menu with its filter bar over the window.
      auto* chip = new ModelSelectorChip(*t.channels, false);
      t.window->layout->insertWidget(0, chip, 0, Qt::AlignLeft);
      // The dialog's task ends only when the dialog is closed, so it is started in the background;
      // waiting for it here would keep the clicks below from ever running.
      spawnGuarded(showModelSwitchDialog(*t.channels, std::nullopt, std::nullopt, chip), QStringLiteral("menu"));
      ASSERT_TRUE(waitUntil([&] { return t.top().findChild<ModelMenuDialog*>() != nullptr; }));
      auto* menu = t.top().findChild<ModelMenuDialog*>();
      ASSERT_TRUE(waitUntil([&] { return !menu->loading(); }));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("mpanes-menu-") + suffix, QString()));
      clickKey(menu, QStringLiteral("model-menu-group-pendraleth-official"));
      clickKey(menu, QStringLiteral("model-menu-sort-ratio"));
      EXPECT_TRUE(t.window->shoot(QStringLiteral("mpanes-menu-official-") + suffix, QString()));
      clickKey(menu, QStringLiteral("model-menu-close"));
      // Waits for the menu to disappear, because the rig it works on is destroyed at the end of
      // this pass.
      ASSERT_TRUE(waitUntil([&] { return t.top().findChild<ModelMenuDialog*>() == nullptr; }));
    }
  }
}

// The model button of the official channel reads the display name the
// maker's catalogue gives: it asks for the list once, and every button made
// afterwards reads the cached name without asking again.
TEST(ModelSelectorChip, OfficialNameFromTheMakersCatalogue) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      // The catalogue cache is shared by the whole process. Without the reset a later pass would
      // find the name already cached, and the call count of 1 below would not hold.
      OfficialModelCatalogCache::instance().resetForTest();
      MakerRig t(dark, width);
      auto& eps = t.channels->settings();
      EndpointConfig official;
      official.id = kOfficialChannelId;
      official.name = QStringLiteral("Pendraleth 官方");
      official.baseUrl = t.server.base(QStringLiteral("/v1"));
      official.apiKey = QString::fromLatin1(kToken);
      official.modelId = QStringLiteral("o1");
      // The endpoint is stored first, then made active, then given its model, so the button finds
      // a complete official channel when it is built.
      eps.upsertChannelEndpoint(official);
      eps.setActiveProvider(kOfficialChannelId);
      eps.setModelFor(kOfficialChannelId, QStringLiteral("o1"));
      auto* host = new QWidget;
      auto* col = new QVBoxLayout(host);
      auto* chip = new ModelSelectorChip(*t.channels, false, host);
      col->addWidget(chip, 0, Qt::AlignLeft);
      col->addStretch(1);
      t.window->host(host);
      // The display name is known only once the list has arrived, so the label is awaited.
      ASSERT_TRUE(waitUntil([&] { return chip->label() == QStringLiteral("官方一号"); }));
      EXPECT_EQ(byKey<QLabel>(chip, QStringLiteral("model-selector-label"))->text(), QStringLiteral("官方一号"));
      EXPECT_TRUE(chip->toolTip().startsWith(QStringLiteral("官方一号 · ")));
      EXPECT_EQ(t.maker.calls("/provider/models"), 1);
      EXPECT_TRUE(t.window->shoot(QStringLiteral("model-chip-official-%1-%2").arg(width).arg(dark ? "dark" : "light"),
                                  QString()));
      // Built while the cache is filled, so its label must be right straight after construction,
      // with no wait.
      ModelSelectorChip second(*t.channels, true);
      EXPECT_EQ(second.label(), QStringLiteral("官方一号"));
      // A model the catalogue gave no name for shows its id, and the loaded
      // catalogue is not asked again.
      eps.setModelFor(kOfficialChannelId, QStringLiteral("o3"));
      // The existing button follows the settings change within the same call; o3 has no display
      // name, so its id is shown.
      EXPECT_EQ(chip->label(), QStringLiteral("o3"));
      // Lets a request that was wrongly queued go out before the calls are counted again.
      QCoreApplication::processEvents();
      EXPECT_EQ(t.maker.calls("/provider/models"), 1);
    }
  }
  // Leaves the shared cache empty, so that tests running later in this process do not see these
  // names.
  OfficialModelCatalogCache::instance().resetForTest();
}
