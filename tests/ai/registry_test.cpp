// Which client serves which endpoint, and the hooks around a request.
#include "ai/llm_client_registry.h"
#include "client_fixture.h"

using namespace pnd;
using namespace pnd::test;

namespace {
// Builds an endpoint with a key already set. The registry tests look at the clients they get and
// send nothing, so the address is not contacted.
EndpointConfig ep(const QString& id, Protocol p = Protocol::openai, const QString& model = QStringLiteral("m")) {
  EndpointConfig c;
  c.id = id;
  c.name = id;
  c.baseUrl = QStringLiteral("https://h.example.com/v1");
  c.protocol = p;
  c.modelId = model;
  c.apiKey = QStringLiteral("key-1");
  return c;
}
}  // namespace

// The blocks build on each other: each one uses the endpoints, the active provider and the clients
// that the one before left behind, so their order matters.
TEST(LlmClientRegistry, ResolutionCachingAndKeys) {
  LlmClientRegistry reg;
  // An empty registry still gives a client, the shared NoModelClient, so callers get an object and
  // not null.
  EXPECT_EQ(reg.resolveActiveClient(), NoModelClient::shared());
  reg.upsert(ep(kFreeChannelId));
  // Without any choice the provider reads "free". That is an alias and not an endpoint id, yet it
  // resolves to the endpoint stored under kFreeChannelId.
  EXPECT_EQ(reg.activeProvider(), QStringLiteral("free"));
  auto free = reg.resolveActiveClient();
  EXPECT_EQ(free->config().id, kFreeChannelId);
  EXPECT_EQ(reg.clientFor(kFreeChannelId), free);  // cached

  reg.upsert(ep(QStringLiteral("claude"), Protocol::anthropic));
  reg.setActiveProvider(QStringLiteral("claude"));
  // The endpoint's protocol decides the client class.
  EXPECT_NE(std::dynamic_pointer_cast<AnthropicClient>(reg.resolveActiveClient()), nullptr);
  reg.setActiveProvider(QStringLiteral("missing"));
  // An active provider without an endpoint falls back to the free channel, and to the same cached
  // client.
  EXPECT_EQ(reg.resolveActiveClient(), free);

  // A key change replaces the client; an empty key removes the key.
  reg.setProviderKey(kFreeChannelId, QStringLiteral("key-2"));
  auto renewed = reg.clientFor(kFreeChannelId);
  // `free` still holds the old client, so the new one cannot have been given its address and
  // comparing the pointers is meaningful.
  EXPECT_NE(renewed, free);
  EXPECT_EQ(renewed->config().apiKey, QStringLiteral("key-2"));
  reg.setProviderKey(kFreeChannelId, QString());
  EXPECT_FALSE(reg.endpointById(kFreeChannelId)->apiKey);
  EXPECT_FALSE(reg.clientFor(kFreeChannelId)->hasApiKey());

  // Position kept on upsert; "free" never gets an endpoint; defaults made.
  reg.upsert(ep(kFreeChannelId, Protocol::openai, QStringLiteral("m2")));
  EXPECT_EQ(reg.endpoints().front().id, kFreeChannelId);
  reg.setProviderKey(QStringLiteral("free"), QStringLiteral("k"));
  EXPECT_FALSE(reg.endpointById(QStringLiteral("free")));
  // Setting a key can create an endpoint, but not with an empty key, and not when the last
  // argument is false. The third call meets neither case, so the provider gets an endpoint with
  // deepseek-chat as its model.
  reg.setProviderKey(QStringLiteral("deepseek"), QString());
  EXPECT_FALSE(reg.endpointById(QStringLiteral("deepseek")));
  reg.setProviderKey(QStringLiteral("deepseek"), QStringLiteral("k"), false);
  EXPECT_FALSE(reg.endpointById(QStringLiteral("deepseek")));
  reg.setProviderKey(QStringLiteral("deepseek"), QStringLiteral("k"));
  EXPECT_EQ(reg.endpointById(QStringLiteral("deepseek"))->modelId, QStringLiteral("deepseek-chat"));

  reg.remove(QStringLiteral("claude"));
  EXPECT_FALSE(reg.endpointById(QStringLiteral("claude")));
  // The free channel and deepseek are left. Neither the second upsert nor the refused keys added
  // an entry.
  EXPECT_EQ(reg.endpoints().size(), 2u);
}

// The preset depends on the active provider as well as on the model id. The same endpoint with
// deepseek-chat gives a preset while the provider is left at its default, and none once the
// provider is set to the channel id itself.
TEST(LlmClientRegistry, CurrentPresetModel) {
  LlmClientRegistry reg;
  reg.upsert(ep(kFreeChannelId, Protocol::openai, QStringLiteral("deepseek-chat")));
  ASSERT_TRUE(currentPresetModel(reg));
  EXPECT_EQ(currentPresetModel(reg)->displayName, QStringLiteral("DeepSeek V3"));
  reg.setActiveProvider(kFreeChannelId);
  EXPECT_FALSE(currentPresetModel(reg));
  reg.upsert(ep(QStringLiteral("deepseek"), Protocol::openai, QStringLiteral("deepseek-reasoner")));
  reg.setActiveProvider(QStringLiteral("deepseek"));
  EXPECT_EQ(currentPresetModel(reg)->contextWindow, 65536);
  EXPECT_EQ(reg.activeModelId(), QStringLiteral("deepseek-reasoner"));
}

class Hooks : public ClientTest {};

TEST_F(Hooks, PreflightReplacesTheConfigAndHealthyRepliesAreReported) {
  QStringList used;
  // The hook throws after recording the id. The stream must still end in a done event, so a
  // failing hook may not turn a good reply into an error.
  access->clientUsed = [&](const QString& id) {
    used << id;
    throw std::runtime_error("ignored");
  };
  const QString base = server.baseUrl();
  // The address is captured by value and the config is taken by value, so the coroutine holds no
  // reference to a local of the test or the caller if it suspends.
  access->channelResolver = [base](EndpointConfig c) -> QCoro::Task<std::optional<EndpointConfig>> {
    if (c.id != kOfficialChannelId) co_return std::nullopt;
    co_return c.copyWith(QStringLiteral("resolved-token"), base + QStringLiteral("/v1"));
  };
  // The stored config cannot work by itself: it has no key, and names under .invalid do not
  // resolve. A finished reply therefore proves that the resolver's key and address were used.
  EndpointConfig official = channel(kOfficialChannelId);
  official.apiKey.reset();
  official.baseUrl = QStringLiteral("https://unresolved.invalid/v1");
  auto client = openAi(official);
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("好")), "data: [DONE]\n\n"}));
  const StreamResult s = drain(client->streamChat(100, hello(), {}, 0.5));
  ASSERT_TRUE(s.done) << errorText(s.error).toStdString();
  EXPECT_EQ(server.requests().last().header("Authorization"), QByteArray("Bearer resolved-token"));
  EXPECT_EQ(used, QStringList{kOfficialChannelId});

  // Clients of the connection test skip the resolution.
  auto test = OpenAiCompatibleClient::create(official, access, &http, true);
  const StreamResult skipped = drain(test->streamChat(100, hello(), {}, 0.5));
  // Without the resolver the missing key is noticed before anything is sent, which is why the
  // server's count stays at one.
  EXPECT_EQ(aiError(skipped.error).type(), AIExceptionType::noApiKey);
  EXPECT_EQ(server.requests().size(), 1);
}

// One client handles four whole replies in turn: tool calls with gaps, reasoning alone, a wrong
// shape and an error status.
TEST_F(Hooks, WholeReplyParsing) {
  server.enqueue(FakeReply::json(200, R"({"choices":[{"message":{"content":null,"tool_calls":[
      {"id":"a","type":"function","function":null},
      {"id":"b","type":"function","function":{"name":"file_read","arguments":null}},
      {"id":"c","type":"function","function":{"name":"word_count","arguments":"{\"path\":\"x\"}"}}]},"finish_reason":null}],
      "usage":{"prompt_tokens":4,"completion_tokens":2}})"));
  auto client = openAi(custom());
  auto [c, err] = attempt(client->chat(100, hello(), {}, 0.5));
  ASSERT_TRUE(c) << errorText(err).toStdString();
  // The reply's null finish reason is read as "stop".
  EXPECT_EQ(c->finishReason, QStringLiteral("stop"));
  // Of the three calls, "a" has a null function and is dropped. "b" has a name but null arguments,
  // which become "{}" so that they still parse as an object.
  ASSERT_EQ(c->toolCalls.size(), 2);
  EXPECT_EQ(c->toolCalls[0], (ToolCall{QStringLiteral("b"), QStringLiteral("file_read"), QStringLiteral("{}")}));
  EXPECT_EQ(client->lastUsage(), (TokenUsage{4, 2, std::nullopt, 0}));
  EXPECT_EQ(client->lastFinishReason(), QStringLiteral("stop"));

  server.enqueue(FakeReply::json(200, R"({"choices":[{"message":{"reasoning_content":"只有思考"},"finish_reason":"length"}]})"));
  auto [t, terr] = attempt(client->text(100, hello()));
  // The closing tag is added even though no text follows the reasoning, so the tags stay paired.
  EXPECT_EQ(t, QStringLiteral("<think>只有思考</think>"));
  EXPECT_EQ(client->lastFinishReason(), QStringLiteral("length"));

  server.enqueue(FakeReply::json(200, R"({"choices":"no"})"));
  auto [bad, berr] = attempt(client->chat(100, hello(), {}, 0.5));
  // A choices value that is not an array gives this readable message instead of a raw JSON
  // exception.
  EXPECT_EQ(aiError(berr).message(), QStringLiteral("AI 返回的内容格式不对，再试一次。"));

  // Error bodies are decoded by their charset.
  server.enqueue(FakeReply::json(418, QStringLiteral("茶壶").toUtf8(), "text/plain; charset=utf-8"));
  auto [x, xerr] = attempt(client->text(100, hello()));
  // The body is plain text and not JSON, so the decoded text itself becomes the message.
  EXPECT_EQ(aiError(xerr).message(), QStringLiteral("茶壶"));
}
