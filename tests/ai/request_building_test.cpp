// Addresses, headers and bodies per kind of endpoint.
#include "ai/ai_context_prefs.h"
#include "ai/anthropic_client.h"
#include "ai/openai_compatible_client.h"
#include "ai/request_building.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Builds an endpoint with a bearer-style default and a key set. Tests that need another
// authentication or no key change the returned copy.
EndpointConfig endpoint(const QString& id, const QString& base, Protocol protocol = Protocol::openai,
                        const QString& model = QStringLiteral("gpt-x")) {
  EndpointConfig c;
  c.id = id;
  c.name = id;
  c.baseUrl = base;
  c.apiKey = QStringLiteral("k-123456");
  c.protocol = protocol;
  c.modelId = model;
  return c;
}

// Gives the header names in the order they were added, so comparing lists also catches a duplicate
// or a changed order.
QList<QByteArray> names(const HeaderList& h) {
  QList<QByteArray> out;
  for (const auto& [n, v] : h) out << n;
  return out;
}

// Returns the first header whose name matches exactly, including case. A missing header and an
// empty one both give an empty array; use names() to tell them apart.
QByteArray value(const HeaderList& h, const QByteArray& name) {
  for (const auto& [n, v] : h)
    if (n == name) return v;
  return {};
}

// Relies on Json keeping insertion order, which makes the key order of a body testable.
QList<std::string> keys(const Json& j) {
  QList<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out << it.key();
  return out;
}

// The values are shared by the whole process. TearDown restores the defaults even after a failed
// assertion, so a test that calls setAiProcessValues should use this fixture or it will change the
// tests that run after it.
class ProcessValues : public ::testing::Test {
 protected:
  void TearDown() override { setAiProcessValues(AiProcessValues{}); }
};

}  // namespace

// A trailing slash goes first, then one final v1 segment, and then the protocol's path with its
// own /v1 is added. So /v1/proxy/v1 loses its last segment and keeps the first, and an address
// gives the same result with or without the version.
TEST(ChatUrl, DropsOnlyOneTrailingVersionSegment) {
  struct Case {
    const char* base;
    Protocol protocol;
    const char* url;
  } cases[] = {
      {"https://api.example.com/v1", Protocol::openai, "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com", Protocol::openai, "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/", Protocol::openai, "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/", Protocol::openai, "https://api.example.com/v1/chat/completions"},
      // A host or a longer segment that merely holds "v1" is kept whole.
      {"https://v1.example.com", Protocol::openai, "https://v1.example.com/v1/chat/completions"},
      {"https://h.example.com/api/v1beta", Protocol::openai, "https://h.example.com/api/v1beta/v1/chat/completions"},
      {"https://h.example.com/v1/proxy/v1", Protocol::openai, "https://h.example.com/v1/proxy/v1/chat/completions"},
      {"https://api.anthropic.com", Protocol::anthropic, "https://api.anthropic.com/v1/messages"},
      {"http://127.0.0.1:8080/v1", Protocol::anthropic, "http://127.0.0.1:8080/v1/messages"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chatUrl(endpoint(QStringLiteral("custom-1"), QString::fromUtf8(c.base), c.protocol)), QString::fromUtf8(c.url))
        << c.base;
}

// An address counts as a relay when a version segment is followed directly by a relay segment. The
// official channel is also accepted by its id, without that segment.
TEST(RelayBase, VersionThenRelaySegmentOrChannelId) {
  auto base = [](const QString& id, const char* url) {
    auto r = relayBase(endpoint(id, QString::fromUtf8(url)));
    return r ? r->toString() : QStringLiteral("none");
  };
  const QString custom = QStringLiteral("custom-1");
  // The match ignores case but the address keeps its own spelling. What follows the relay segment,
  // with the query and the fragment, is cut off.
  EXPECT_EQ(base(custom, "https://h.example.com/api/V2/Relay/x?q=1#f"), QStringLiteral("https://h.example.com/api/V2/Relay"));
  // The order counts: relay before the version is not a relay address.
  EXPECT_EQ(base(custom, "https://h.example.com/relay/v1"), QStringLiteral("none"));
  EXPECT_EQ(base(custom, "https://h.example.com/v1"), QStringLiteral("none"));
  // With no relay segment, the official channel's base is the address without its version, and the
  // cancel address is built on that.
  EXPECT_EQ(base(kOfficialChannelId, "https://api.pendraleth.com/v1/"), QStringLiteral("https://api.pendraleth.com"));
  EXPECT_EQ(cancelUrl(endpoint(kOfficialChannelId, QStringLiteral("https://api.pendraleth.com/v1/")))->toString(),
            QStringLiteral("https://api.pendraleth.com/cancel"));
  // A custom endpoint without a relay has no cancel address, so there is nobody to notify.
  EXPECT_FALSE(cancelUrl(endpoint(custom, QStringLiteral("https://h.example.com/v1"))));
  // The channel id does not help when the address cannot be parsed.
  EXPECT_EQ(base(kOfficialChannelId, "not a url"), QStringLiteral("none"));

  const auto free = endpoint(kFreeChannelId, QStringLiteral("https://r.pendraleth.com/api/v1/relay"));
  EXPECT_EQ(freeChatUrl(free)->toString(), QStringLiteral("https://r.pendraleth.com/api/v1/free/chat/completions"));
  // The free address needs both conditions: a relay address and the free channel's id. This line
  // lacks the first, the next one lacks the second.
  EXPECT_FALSE(freeChatUrl(endpoint(kFreeChannelId, QStringLiteral("https://r.pendraleth.com/v1"))));
  EXPECT_FALSE(freeChatUrl(endpoint(kOfficialChannelId, QStringLiteral("https://r.pendraleth.com/api/v1/relay"))));
}

TEST(Headers, PerChannelAndAuthStrategy) {
  auto official = endpoint(kOfficialChannelId, QStringLiteral("https://api.pendraleth.com/v1/relay"));
  // After the endpoint come the purpose, whether the reply is streamed, and the cancel id.
  HeaderList h = openAiHeaders(official, QStringLiteral("chat"), true, QStringLiteral("c1-0"));
  EXPECT_EQ(names(h), (QList<QByteArray>{"Content-Type", "Authorization", "Accept", "x-pnd-cancel-id", "x-pnd-channel",
                                         "x-pendraleth-purpose"}));
  EXPECT_EQ(value(h, "Authorization"), QByteArray("Bearer k-123456"));
  EXPECT_EQ(value(h, "x-pnd-channel"), QByteArray("official"));

  auto free = endpoint(kFreeChannelId, QStringLiteral("https://api.pendraleth.com/v1/relay"));
  free.deviceId = QStringLiteral("dev-9");
  h = openAiHeaders(free, QStringLiteral("tool_idea"), false, std::nullopt);
  // Compared with the official channel, Accept is missing because nothing is streamed and the
  // cancel id because none was given. The device id is added because the free endpoint has one.
  EXPECT_EQ(names(h), (QList<QByteArray>{"Content-Type", "Authorization", "x-pnd-channel", "x-device-id",
                                         "x-pendraleth-purpose"}));
  EXPECT_EQ(value(h, "x-pendraleth-purpose"), QByteArray("tool_idea"));

  auto custom = endpoint(QStringLiteral("custom-1"), QStringLiteral("https://h.example.com/v1"));
  custom.authStrategy = QStringLiteral("X-API-KEY");
  h = openAiHeaders(custom, QStringLiteral("chat"), true, QStringLiteral("ignored"));
  // The strategy is matched without regard to case, and x-api-key takes the place of
  // Authorization. The cancel id passed in is dropped because this endpoint is no relay.
  EXPECT_EQ(names(h), (QList<QByteArray>{"Content-Type", "x-api-key", "Accept"}));
  custom.apiKey.reset();
  // Without a key the authentication header is left out, not sent empty.
  EXPECT_EQ(names(openAiHeaders(custom, QStringLiteral("chat"), false, std::nullopt)), (QList<QByteArray>{"Content-Type"}));
  // The cancel notice: content type and authentication only.
  EXPECT_EQ(names(openAiHeaders(official, QStringLiteral("chat"), false, std::nullopt, false)),
            (QList<QByteArray>{"Content-Type", "Authorization"}));

  auto claude = endpoint(QStringLiteral("claude"), QStringLiteral("https://api.anthropic.com"), Protocol::anthropic);
  h = anthropicHeaders(claude, true);
  // The Anthropic format needs its version header, and the key goes into x-api-key without a
  // strategy being set.
  EXPECT_EQ(names(h), (QList<QByteArray>{"Content-Type", "x-api-key", "anthropic-version", "Accept"}));
  EXPECT_EQ(value(h, "anthropic-version"), QByteArray("2023-06-01"));
}

TEST_F(ProcessValues, OpenAiBodiesKeyOrderAndCapField) {
  const QList<ChatMessage> msgs{ChatMessage::system(QStringLiteral("s")), ChatMessage::user(QStringLiteral("u"))};
  const QList<ToolDefinition> tools{{QStringLiteral("file_read"), QStringLiteral("读"), Json{{"type", "object"}}}};
  auto custom = endpoint(QStringLiteral("custom-1"), QStringLiteral("https://h.example.com/v1"));
  // The process values are still the defaults here, so the body has no top_p. The final true asks
  // for streaming, which adds both stream and stream_options.
  Json b = openAiChatBody(custom, 4096, msgs, tools, 0.7, true);
  EXPECT_EQ(keys(b), (QList<std::string>{"model", "messages", "temperature", "max_tokens", "tools", "tool_choice", "stream",
                                         "stream_options"}));
  EXPECT_EQ(dumpJson(b["tools"]), QByteArray(R"([{"type":"function","function":{"name":"file_read","description":"读","parameters":{"type":"object"}}}])"));

  setAiProcessValues(AiProcessValues{0.8, 0.95, 24000, QStringLiteral("max_completion_tokens")});
  // The new values change two things at once: top_p appears, and the cap moves to the configured
  // key. Without streaming and tools, their keys are left out entirely.
  b = OpenAiCompatibleClient::buildTextBody(custom, 4096, msgs, 0.3, false);
  EXPECT_EQ(keys(b), (QList<std::string>{"model", "messages", "temperature", "top_p", "max_completion_tokens"}));
  EXPECT_DOUBLE_EQ(b["top_p"].get<double>(), 0.95);
  // A cap of 0 means no cap: the key is omitted, since sending 0 would ask for an empty reply.
  EXPECT_FALSE(openAiChatBody(custom, 0, msgs, {}, 0.7, false).contains("max_completion_tokens"));

  auto relay = endpoint(kOfficialChannelId, QStringLiteral("https://api.pendraleth.com/v1/relay"));
  // The relay gets the cap under its own key, although max_completion_tokens is still the
  // configured name.
  b = openAiChatBody(relay, 131072, msgs, {}, 0.7, false);
  EXPECT_EQ(keys(b), (QList<std::string>{"model", "messages", "temperature", "top_p", "pendraleth_max_output_tokens"}));
}

TEST_F(ProcessValues, KnownModelsAreNeverAskedForMoreThanTheyWrite) {
  // The default output cap is 128K; the catalogue's models write 4-16K.
  const QList<ChatMessage> msgs{ChatMessage::user(QStringLiteral("u"))};
  auto deepseek = endpoint(QStringLiteral("custom-1"), QStringLiteral("https://api.deepseek.com/v1"), Protocol::openai,
                           QStringLiteral("deepseek-chat"));
  // The smaller number wins: min(131072, 8192) gives 8192. The last check is the other way round,
  // where min(2000, 8192) leaves the 2000 asked for.
  EXPECT_EQ(openAiChatBody(deepseek, 131072, msgs, {}, 0.7, true)["max_tokens"].get<int64_t>(), 8192);
  auto claude = endpoint(QStringLiteral("claude"), QStringLiteral("https://api.anthropic.com"), Protocol::anthropic,
                         QStringLiteral("claude-3-5-haiku-20241022"));
  EXPECT_EQ(AnthropicClient::buildBody(claude, 131072, msgs, {}, 0.7, true)["max_tokens"].get<int64_t>(), 8192);
  auto unknown = endpoint(QStringLiteral("custom-1"), QStringLiteral("https://h.example.com/v1"), Protocol::openai,
                          QStringLiteral("my-local-model"));
  // A model nobody knows gets no cap rather than one its service may refuse.
  EXPECT_FALSE(openAiChatBody(unknown, 131072, msgs, {}, 0.7, true).contains("max_tokens"));
  EXPECT_EQ(openAiChatBody(deepseek, 2000, msgs, {}, 0.7, true)["max_tokens"].get<int64_t>(), 2000);
}

// Names are normalized before matching, so an organisation prefix, capitals or 4.7 for 4-7 make no
// difference. Older Claude models, the bare name "claude" and an empty name still take sampling.
TEST(Sampling, ModelsThatRejectIt) {
  for (const char* m : {"claude-opus-4-7", "Anthropic/Claude-Opus-4.7", "claude-sonnet-5", "kimi-k2-instruct",
                        "my-fable-model", "mythos:latest"})
    EXPECT_TRUE(rejectsSampling(QString::fromUtf8(m))) << m;
  for (const char* m : {"claude-sonnet-4-5", "claude-3-7-sonnet", "kimi-k1.5", "gpt-4o", "", "claude"})
    EXPECT_FALSE(rejectsSampling(QString::fromUtf8(m))) << m;
  Json b = Json::object();
  // For such a model the body is left untouched, so the temperature of 0.7 is not written either.
  samplingParams(b, QStringLiteral("claude-opus-4-7"), 0.7);
  EXPECT_TRUE(b.empty());
  // Shows the steps together: the spaces and the part up to the slash go, letters become lower
  // case, and the dot and the colon become dashes.
  EXPECT_EQ(normalizedModelName(QStringLiteral(" Org/Qwen2.5:7B ")), QStringLiteral("qwen2-5-7b"));
}

TEST(AnthropicBodies, SystemJoinedBlocksMergedMaxTokensAlways) {
  // Each message tests one rule of the conversion: system texts at both ends, two calls of which
  // one has broken arguments, two tool results in a row, user text right after them, and an empty
  // assistant message.
  const QList<ChatMessage> msgs{
      ChatMessage::system(QStringLiteral("规则一")),
      ChatMessage::user(QStringLiteral("写一章")),
      ChatMessage::assistant(QString(), QList<ToolCall>{{QStringLiteral("t1"), QStringLiteral("file_read"),
                                                         QStringLiteral("{\"path\":\"a.md\"}")},
                                                        {QStringLiteral("t2"), QStringLiteral("file_read"), QStringLiteral("[")}}),
      ChatMessage::tool(QStringLiteral("t1"), QStringLiteral("file_read"), QStringLiteral("内容一")),
      ChatMessage{QStringLiteral("tool"), QStringLiteral("内容二"), {}, {}, {}},
      ChatMessage::user(QStringLiteral("继续")),
      ChatMessage::assistant(QString()),
      ChatMessage::system(QStringLiteral("规则二")),
  };
  auto claude = endpoint(QStringLiteral("claude"), QStringLiteral("https://api.anthropic.com"), Protocol::anthropic,
                         QStringLiteral("claude-opus-4-7"));
  const QList<ToolDefinition> tools{{QStringLiteral("file_read"), QStringLiteral("读"), Json{{"type", "object"}}}};
  // The cap of 0 is sent as it is, because this format requires max_tokens. There is no
  // temperature key, since this model rejects sampling.
  const Json b = AnthropicClient::buildBody(claude, 0, msgs, tools, 0.7, true);
  EXPECT_EQ(keys(b), (QList<std::string>{"model", "max_tokens", "system", "messages", "tools", "stream"}));
  EXPECT_EQ(b["max_tokens"].get<int64_t>(), 0);
  // System messages are lifted out of the conversation and joined by a line break, even one that
  // stands at the very end.
  EXPECT_EQ(b["system"].get<std::string>(), "规则一\n规则二");
  // Eight messages become three. The tool results and the user text after them are merged into one
  // user turn, the empty assistant message disappears, and the arguments "[" become an empty input
  // object.
  EXPECT_EQ(dumpJson(b["messages"]),
            QByteArray(R"([{"role":"user","content":[{"type":"text","text":"写一章"}]},)"
                       R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"file_read","input":{"path":"a.md"}},{"type":"tool_use","id":"t2","name":"file_read","input":{}}]},)"
                       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"内容一"},{"type":"tool_result","tool_use_id":"","content":"内容二"},{"type":"text","text":"继续"}]}])"));
  // The schema goes under input_schema, without the function wrapper of the OpenAI form.
  EXPECT_EQ(dumpJson(b["tools"]), QByteArray(R"([{"name":"file_read","description":"读","input_schema":{"type":"object"}}])"));

  const Json t = anthropicTextBody(endpoint(QStringLiteral("claude"), QStringLiteral("https://a"), Protocol::anthropic,
                                            QStringLiteral("claude-3-7-sonnet")),
                                   1000, {ChatMessage::system(QStringLiteral("s")), ChatMessage::user(QStringLiteral("u"))}, 0.7);
  // This model takes sampling, so the temperature is there, and a text body built this way has
  // neither tools nor stream.
  EXPECT_EQ(keys(t), (QList<std::string>{"model", "max_tokens", "system", "messages", "temperature"}));
}

TEST(CancelIds, PrefixMicrosAndCounter) {
  const QString a = newCancelId();
  const QString b = newCancelId();
  EXPECT_TRUE(a.startsWith(u'c'));
  EXPECT_NE(a, b);
  // The part after the dash is a counter that goes up by one per id, so two ids differ even if the
  // rest is equal. The check holds as long as no other id is made between the two calls.
  EXPECT_EQ(b.section(u'-', 1).toLongLong(), a.section(u'-', 1).toLongLong() + 1);
}
