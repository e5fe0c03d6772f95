// A whole world turn through the services as the composition root builds
// them: the maker's API base is a loopback fake of the account server that
// also answers the card list and the world relay. The account logs in, the
// official channel is chosen, the card list comes with the account's token,
// a line starts and its narrator reply streams back into world_chat.json.
#include "account_fake.h"
#include "account/account_service.h"
#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "ai/model_channels.h"
#include "app_services.h"
#include "core/api_url.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "fake_model_server.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "world/world_chat_controller.h"

#include <QFile>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace pnd;
using namespace pnd::test;

namespace {

const std::string kCards =
    R"({"ok":true,"data":{"cards":[{"id":"card-7","name":"长安夜","summary":"宵禁之后的长安。",)"
    R"("openingSchema":{"fields":[{"key":"name","label":"姓名","type":"text","required":true}]},)"
    R"("stateDefaults":{"money":3}}]}})";

std::string narratorStream() {
  const QString text = QStringLiteral("夜雨落在长安，坊门已闭。\n```json\n{\"state_patch\":{\"money\":2},\"suggestions\":[\"去西市\"]}\n```");
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); i += 8) out += contentDelta(text.mid(i, 8));
  out += "data: [DONE]\n\n";
  return out.toStdString();
}

}  // namespace

TEST(WorldProgram, AWholeTurnThroughTheComposedServices) {
  TempHome home;
  AccountFake fake;
  ASSERT_TRUE(fake.started());
  std::mutex seen;
  std::vector<std::string> relayBearers;
  std::string relayModel;
  fake.handle("/api/v1/world/cards", [](const HttpRequest&, HttpResponse& res) { res.setContent(kCards, "application/json"); });
  fake.handle("/api/v1/world/[^/]+/v1/relay/v1/chat/completions", [&](const HttpRequest& req, HttpResponse& res) {
    {
      std::lock_guard lock(seen);
      relayBearers.push_back(req.header("authorization"));
      const Json body = Json::parse(req.body, nullptr, false);
      relayModel = body.is_object() ? body.value("model", "") : "";
    }
    res.setContent(narratorStream(), "text/event-stream");
  });
  platform::plugins().registerProtectedStorage(std::make_unique<MemoryStorage>());
  // The base is asked for at each use: the test takes it away at the end.
  auto base = std::make_shared<QString>(fake.base());
  ComposeOptions options;
  options.apiBase = [base] { return *base; };
  resetAppServicesForTest();
  AppServices* s = runTask(composeAppServices(options));
  ASSERT_TRUE(s->started) << s->startError.toStdString();
  EXPECT_EQ(currentApiBase(), fake.base());

  // The maker's credentials go to loopback only with the tests' allowance
  // (in the program only to the https base).
  s->llmClientRegistry->access().credentials.loopbackMakerHostsAllowed = true;
  AccountService* account = s->accountService.get();
  ASSERT_TRUE(waitUntil([&] { return account->hasSavedLogin().has_value(); }));
  runTask(account->loginWithPassword(QStringLiteral("writer"), QStringLiteral("pw")));
  const std::optional<QString> token = runTask(account->accessTokenOrNull());
  ASSERT_TRUE(token.has_value());
  // The official model, as the model menu keeps it once its check passed.
  s->modelChannels->settings().activateServerEndpoint(*token, fake.base(), kOfficialChannelId, QStringLiteral("narrator-1"),
                                                      QStringLiteral("Pendraleth 官方 · 叙事一号"));

  WorldChatController* world = s->worldChatController.get();
  runTask(world->loadCards(true));
  ASSERT_TRUE(world->cardsError().isEmpty()) << world->cardsError().toStdString();
  const WorldCard* card = world->findCard(QStringLiteral("card-7"));
  ASSERT_NE(card, nullptr);
  bool cardsWithToken = false;
  for (const RecordedRequest& r : fake.requests())
    if (r.path == "/api/v1/world/cards") cardsWithToken = r.headers.find("authorization") != r.headers.end() &&
                                                           r.headers.find("authorization")->second == "Bearer " + token->toStdString();
  EXPECT_TRUE(cardsWithToken);

  ASSERT_TRUE(world->startLine(*card, Json{{"name", "沈青"}}, QStringLiteral("夜行")));
  ASSERT_TRUE(waitUntil([&] {
    const WorldLine* line = world->currentLine();
    return !world->turnRunning() && line && line->messages.size() == 2;
  }, 10000)) << world->statusText().toStdString();
  const WorldLine* line = world->currentLine();
  EXPECT_TRUE(line->messages[0].isPlayer());
  EXPECT_EQ(line->messages[1].content, QStringLiteral("夜雨落在长安，坊门已闭。"));
  EXPECT_EQ(world->currentState()["money"], Json(2));
  {
    std::lock_guard lock(seen);
    ASSERT_EQ(relayBearers.size(), 1u);
    EXPECT_EQ(relayBearers[0], "Bearer " + token->toStdString());
    EXPECT_EQ(relayModel, "narrator-1");
  }
  world->waitForPersist();
  QFile file(home.appSupport() + QStringLiteral("/world_chat.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("夜雨落在长安"));

  // Without the base (read when the turn starts) the turn says so and sends
  // nothing.
  base->clear();
  EXPECT_FALSE(runTask(world->sendPlayerTurn(QStringLiteral("去西市"))));
  EXPECT_EQ(world->statusText(), QStringLiteral("未配置账号服务器"));
  {
    std::lock_guard lock(seen);
    EXPECT_EQ(relayBearers.size(), 1u);
  }
  resetAppServicesForTest();
  setApiBaseOverrideProvider({});
  platform::plugins().registerProtectedStorage(nullptr);
}
