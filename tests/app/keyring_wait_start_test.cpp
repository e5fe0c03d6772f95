// A start whose protected storage is slow to answer (a keyring without a
// session bus takes a long while to give up): the services are composed and
// the root view is mounted before it answers; a model request made meanwhile
// waits for the read and goes out with the stored key; a key the writer
// typed meanwhile stays the writer's.
#include "app_entry.h"
#include "app_services.h"
#include "ai/chat_types.h"
#include "ai/llm_client.h"
#include "ai/llm_client_registry.h"
#include "core/json.h"
#include "core/settings_service.h"
#include "platform/plugins.h"

#include "../core/settings_test_support.h"
#include "http_fake.h"
#include "program_rig.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

// The process-wide protected storage for one test, given back at its end.
struct HeldKeyring {
  test::MemoryKeyring* keyring = nullptr;
  HeldKeyring() {
    auto owned = std::make_unique<test::MemoryKeyring>();
    keyring = owned.get();
    keyring->holdReads = true;
    platform::plugins().registerProtectedStorage(std::move(owned));
  }
  ~HeldKeyring() {
    keyring->holdReads = false;
    test::settleLeftoverWork();
    platform::plugins().registerProtectedStorage(nullptr);
  }
};

}  // namespace

TEST(KeyringWaitStart, TheWindowComesBeforeTheKeyringAndARequestMeanwhileWaitsForTheStoredKey) {
  test::TempHome home;
  test::HttpFake server;
  server.onPost(".*", [](const test::HttpRequest&, test::HttpResponse& res) {
    res.setContent(R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"好"},"finish_reason":"stop"}]})",
                   "application/json");
  });
  ASSERT_TRUE(server.start());
  EndpointConfig endpoint;
  endpoint.id = QStringLiteral("custom-1700000000000001");
  endpoint.name = QStringLiteral("本机网关");
  endpoint.baseUrl = server.url(QStringLiteral("/v1"));
  endpoint.modelId = QStringLiteral("m1");
  Json file = Json::object();
  file["selectedProvider"] = toStd(endpoint.id);
  file["customEndpoints"] = Json::array({endpoint.savedJson()});
  home.writeFile(QStringLiteral("Documents/pendraleth_data/settings.json"), dumpJson(file));

  HeldKeyring held;
  held.keyring->entries = {{QStringLiteral("endpoint_key_") + endpoint.id, QStringLiteral("sk-stored-endpoint-4411")},
                           {QStringLiteral("api_key_deepseek"), QStringLiteral("sk-stored-deep")}};
  test::TestHost host;
  test::startProgram(host);
  AppServices* s = AppServices::instance();
  ASSERT_TRUE(s->started) << s->startError.toStdString();
  // Composed and on screen, and the keyring has not answered yet.
  EXPECT_NE(host.view(), nullptr);
  EXPECT_TRUE(host.view()->isVisible());
  EXPECT_GE(held.keyring->readsAsked, 1);
  EXPECT_EQ(held.keyring->readsAnswered, 0);
  EXPECT_FALSE(s->settingsService->secretsKnown());

  // A request to the chosen endpoint, made now.
  std::shared_ptr<LlmClient> client = s->llmClientRegistry->resolveActiveClient();
  ASSERT_EQ(client->config().id, endpoint.id);
  std::optional<ChatCompletion> reply;
  std::exception_ptr failure;
  bool done = false;
  auto asking = [](std::shared_ptr<LlmClient> c, QList<ChatMessage> messages, std::optional<ChatCompletion>* out,
                   std::exception_ptr* failed, bool* finished) -> QCoro::Task<void> {
    try {
      *out = co_await c->chat(64, std::move(messages), {}, 0.7);
    } catch (...) {
      *failed = std::current_exception();
    }
    *finished = true;
  }(client, {ChatMessage::user(QStringLiteral("你好"))}, &reply, &failure, &done);
  // The writer types a key meanwhile.
  s->settingsService->setApiKey(QStringLiteral("deepseek"), QStringLiteral("sk-typed-deep"));
  test::waitUntil([] { return false; }, 150);
  EXPECT_FALSE(done);
  EXPECT_EQ(server.requestCount(), 0u);

  held.keyring->holdReads = false;
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  ASSERT_FALSE(failure);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->content, QStringLiteral("好"));
  // The request, and the health check the channels start once the keys
  // are in, all carry the stored key; none went out without it.
  const auto sent = server.requests();
  ASSERT_GE(sent.size(), 1u);
  int chats = 0;
  for (const auto& request : sent) {
    const auto auth = request.headers.find("Authorization");
    ASSERT_NE(auth, request.headers.end()) << request.path;
    EXPECT_EQ(auth->second, "Bearer sk-stored-endpoint-4411") << request.path;
    if (request.body.find("你好") != std::string::npos) ++chats;
  }
  EXPECT_EQ(chats, 1);
  EXPECT_EQ(s->settingsService->apiKeyFor(QStringLiteral("deepseek")), QStringLiteral("sk-typed-deep"));
  EXPECT_EQ(s->llmClientRegistry->endpointById(QStringLiteral("deepseek"))->apiKey, QStringLiteral("sk-typed-deep"));
  test::runTask(s->settingsService->flush());
  EXPECT_EQ(held.keyring->entries.value(QStringLiteral("api_key_deepseek")), QStringLiteral("sk-typed-deep"));
  test::stopProgram(host);
}
