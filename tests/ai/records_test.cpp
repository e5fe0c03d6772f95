// Message wire forms, token usage, tool-call arguments and the catalogue.
#include "ai/chat_types.h"
#include "ai/model_catalog.h"
#include "ai/tool_records.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {
// The result of parseJson is dereferenced without a check, so pass valid JSON here.
Json recordJson(const char* text) { return *parseJson(QByteArray(text)); }
}  // namespace

// Messages are compared as dumped text, so key order and the difference between null and an empty
// string both count.
TEST(ChatMessageJson, WireFormsByKind) {
  // The arguments are a string that holds JSON, not an object, which is why their quotes are
  // escaped once more in the expected text.
  const QList<ToolCall> calls{{QStringLiteral("c1"), QStringLiteral("file_read"), QStringLiteral("{\"path\":\"a.md\"}")}};
  // Empty values are treated by kind. An assistant message with calls but no text has null
  // content, and an empty call list adds no tool_calls key. An empty user text stays "". A tool
  // message without a name drops that key but keeps tool_call_id, even when it is empty.
  struct Case {
    ChatMessage message;
    const char* json;
  } cases[] = {
      {ChatMessage::assistant({}, calls),
       R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"file_read","arguments":"{\"path\":\"a.md\"}"}}]})"},
      {ChatMessage::assistant(QStringLiteral("好的"), calls),
       R"({"role":"assistant","content":"好的","tool_calls":[{"id":"c1","type":"function","function":{"name":"file_read","arguments":"{\"path\":\"a.md\"}"}}]})"},
      {ChatMessage::assistant(QStringLiteral("x"), QList<ToolCall>{}), R"({"role":"assistant","content":"x"})"},
      {ChatMessage::user(QString()), R"({"role":"user","content":""})"},
      {ChatMessage{QStringLiteral("tool"), QStringLiteral("结果"), {}, {}, {}},
       R"({"role":"tool","tool_call_id":"","content":"结果"})"},
      {ChatMessage::tool(QStringLiteral("c1"), QStringLiteral("file_read"), QStringLiteral("r")),
       R"({"role":"tool","tool_call_id":"c1","name":"file_read","content":"r"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(dumpJson(c.message.toJson()), QByteArray(c.json));
}

// Usage that is null or zero throughout counts as not reported, so it cannot pass for a real
// count.
TEST(TokenUsage, ReadsEveryPlaceProvidersPutIt) {
  EXPECT_FALSE(TokenUsage::fromReply(recordJson(R"({"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})")));
  EXPECT_FALSE(TokenUsage::fromReply(recordJson(R"({"usage":null})")));
  auto u = TokenUsage::fromReply(recordJson(R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":4}}})"));
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (TokenUsage{10, 5, std::nullopt, 4}));
  // With both cached counts present, prompt_cache_hit_tokens wins: 7, not 4.
  u = TokenUsage::fromReply(recordJson(R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"prompt_cache_hit_tokens":7,"prompt_tokens_details":{"cached_tokens":4}}})"));
  EXPECT_EQ(*u, (TokenUsage{10, 5, 15, 7}));
  // The app's own form uses other key names than the providers and leaves out a missing total.
  EXPECT_EQ(dumpJson(TokenUsage{10, 5, std::nullopt, 4}.toJson()),
            QByteArray(R"({"promptTokens":10,"completionTokens":5,"cacheHitPromptTokens":4})"));

  auto start = TokenUsage::fromAnthropic(recordJson(R"({"input_tokens":100,"output_tokens":1,"cache_read_input_tokens":30})"));
  auto delta = TokenUsage::fromAnthropic(recordJson(R"({"input_tokens":0,"output_tokens":57})"));
  // The merge goes field by field. The later record's 0 input tokens do not overwrite 100, its 57
  // output tokens replace 1, and the cached 30 survives because the later record has none.
  EXPECT_EQ(*TokenUsage::merge(start, delta), (TokenUsage{100, 57, std::nullopt, 30}));
  EXPECT_EQ(TokenUsage::merge(std::nullopt, delta), delta);
  EXPECT_FALSE(TokenUsage::fromAnthropic(recordJson(R"({"input_tokens":0,"output_tokens":0})")));
}

// Unparsable means that the text is not JSON at all. Valid JSON that is no object, such as [1,2]
// or 42, is not flagged but still gives an empty map, and blank text counts as no arguments. An
// empty map alone therefore does not tell a broken call from one without arguments;
// hasUnparsableArguments does.
TEST(ToolCallArguments, ParsableAndMap) {
  struct Case {
    const char* args;
    bool unparsable;
    const char* map;
  } cases[] = {
      {"{\"path\":\"a\"}", false, R"({"path":"a"})"},
      {"{\"path\":\"a\"", true, "{}"},
      {"[1,2]", false, "{}"},
      {"42", false, "{}"},
      {"", false, "{}"},
      {"   ", false, "{}"},
  };
  for (const Case& c : cases) {
    const ToolCall call{QStringLiteral("i"), QStringLiteral("n"), QString::fromUtf8(c.args)};
    EXPECT_EQ(call.hasUnparsableArguments(), c.unparsable) << c.args;
    EXPECT_EQ(dumpJson(call.argumentsMap()), QByteArray(c.map)) << c.args;
  }
}

TEST(ModelCatalog, LookupsAndFormats) {
  const auto& cat = ModelCatalog::instance();
  ASSERT_TRUE(cat.findPresetModel(QStringLiteral("gpt-4o")));
  EXPECT_EQ(cat.findPresetModel(QStringLiteral("gpt-4o"))->providerId, QStringLiteral("openai"));
  // The optional second argument limits the search to one provider, so a known model under the
  // wrong provider is not found.
  EXPECT_FALSE(cat.findPresetModel(QStringLiteral("gpt-4o"), QStringLiteral("claude")));
  EXPECT_FALSE(cat.findPresetModel(QString()));
  // Ids are matched exactly, including case.
  EXPECT_FALSE(cat.findPresetModel(QStringLiteral("GPT-4o")));
  EXPECT_EQ(cat.presetsOf(QStringLiteral("deepseek")).size(), 2);
  EXPECT_TRUE(cat.presetsOf(QStringLiteral("pendraleth-free")).isEmpty());
  EXPECT_EQ(dumpJson(cat.findPresetModel(QStringLiteral("deepseek-reasoner"))->toJson()),
            QByteArray(R"({"id":"deepseek-reasoner","display_name":"DeepSeek R1","provider_id":"deepseek","context_window":65536,"max_output_tokens":8192,"metadata_source":"builtin","category":"推理","recommended":false})"));
  // The number is cut, not rounded, and K means 1000: 65536 / 1000 gives 65K, and 999999 stays
  // 999K instead of becoming 1M. Below 1000 the plain number is shown.
  const std::pair<int64_t, const char*> formats[] = {{1000000, "1M"}, {512, "512"}, {128000, "128K"}, {200000, "200K"},
                                                     {65536, "65K"}, {32768, "32K"}, {999, "999"}, {1000, "1K"},
                                                     {999999, "999K"}};
  for (const auto& [tokens, text] : formats) EXPECT_EQ(formatContextWindow(tokens), QString::fromUtf8(text));
}
