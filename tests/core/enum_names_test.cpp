#include "core/endpoint_config.h"
#include "account/account_enums.h"
#include "agent/agent_enums.h"
#include "core/core_enums.h"
#include "projects/project_enums.h"
#include "shell/shell_enums.h"
#include "skills/skill_enums.h"
#include "sync/sync_enums.h"
#include "tools/tool_enums.h"
#include "writing/protocol/protocol_enums.h"
#include "writing/writing_enums.h"

#include <gtest/gtest.h>

using namespace pnd;

TEST(EnumNames, ValueNamesTextFormsAndIndexes) {
  EXPECT_EQ(textForm(AppStyle::blackGold), QStringLiteral("AppStyle.blackGold"));
  EXPECT_EQ(textForm(DissectStep::outline), QStringLiteral("_Step.outline"));
  EXPECT_EQ(textForm(ChangeOrigin::userUi), QStringLiteral("ChangeOrigin.userUi"));
  EXPECT_EQ(valueName(OpKind::delete_), QStringLiteral("delete"));
  EXPECT_EQ(valueName(ProjectCardAction::export_), QStringLiteral("export"));
  EXPECT_EQ(valueName(ClientConfigIntegrity::unsigned_), QStringLiteral("unsigned"));
  EXPECT_EQ(textForm(MutationErrorCode::storageFailure), QStringLiteral("MutationErrorCode.storageFailure"));
  EXPECT_EQ(textForm(PlatformKind::linux), QStringLiteral("PlatformKind.linux"));
  // Unused values keep the later indexes right.
  EXPECT_EQ(enumIndex(QuickTool::idea), 4);
  EXPECT_EQ(enumIndex(SkillVerificationFailure::unsignedProduction), 9);
  EXPECT_EQ(enumIndex(SyncState::syncing), 1);
  EXPECT_EQ(enumIndex(StageStatus::completed), 2);
  EXPECT_EQ(enumIndex(NormalizedBlockType::warning), 4);
  EXPECT_EQ(enumIndex(AppStyle::blackGold), 2);
  EXPECT_EQ(enumCount<AppCommand>(), 7);
}

TEST(EnumNames, ReadingNamesBack) {
  EXPECT_EQ(enumFromName<PickerPurpose>(QStringLiteral("projectDirectory")), PickerPurpose::projectDirectory);
  EXPECT_EQ(enumFromName<OpKind>(QStringLiteral("delete")), OpKind::delete_);
  EXPECT_FALSE(enumFromName<AppStyle>(QStringLiteral("BlackGold")));  // case-sensitive
  EXPECT_FALSE(enumFromName<QuickTool>(QStringLiteral("unused3")));    // placeholders are never read
  EXPECT_FALSE(enumFromName<AppStyle>(QString()));
  EXPECT_EQ(enumFromNameOr(QStringLiteral("x"), AppRightPanelMode::assistant), AppRightPanelMode::assistant);
  for (AppCommand c : enumValues<AppCommand>()) EXPECT_EQ(enumFromName<AppCommand>(valueName(c)), c);
}

TEST(EnumNames, SmallRecordTextForms) {
  EXPECT_EQ(relativeMarkdownPath(QStringLiteral("章节内容"), QStringLiteral("第1章")), QStringLiteral("章节内容/第1章.md"));
  EXPECT_EQ(labelledValue(QStringLiteral("书名"), QStringLiteral("无名")), QStringLiteral("书名: 无名"));
  EXPECT_EQ(markdownLinkWithText(QStringLiteral("t"), QStringLiteral("https://a"), QStringLiteral("x")),
            QStringLiteral("[t](https://a)\nx"));
  EXPECT_EQ(markdownLink(QStringLiteral("t"), QStringLiteral("u")), QStringLiteral("[t](u)"));
  EXPECT_EQ(decimalText(1), QStringLiteral("1.0"));
  EXPECT_EQ(decimalText(1.15), QStringLiteral("1.15"));
  EXPECT_EQ(decimalText(-1.5), QStringLiteral("-1.5"));
}

TEST(EndpointConfig, JsonFormsEqualityAndTextForm) {
  EndpointConfig e;
  e.id = QStringLiteral("my");
  e.name = QStringLiteral("我的");
  e.baseUrl = QStringLiteral("https://llm.example/v1");
  e.apiKey = QStringLiteral("sk-secret");
  e.protocol = Protocol::anthropic;
  e.modelId = QStringLiteral("m1");
  e.authStrategy = QStringLiteral("X-API-Key");
  e.isReasoningModel = true;
  e.deviceId = QStringLiteral("dev");
  EXPECT_EQ(dumpJson(e.toJson()),
            QByteArray(R"({"id":"my","name":"我的","baseUrl":"https://llm.example/v1","apiKey":"sk-secret",)"
                       R"("protocol":"anthropic","modelId":"m1","authStrategy":"X-API-Key","isReasoningModel":true,"deviceId":"dev"})"));
  EXPECT_EQ(dumpJson(e.savedJson()),
            QByteArray(R"({"id":"my","name":"我的","baseUrl":"https://llm.example/v1","apiKey":"",)"
                       R"("protocol":"anthropic","modelId":"m1","isReasoningModel":false,"deviceId":"dev"})"));
  EXPECT_TRUE(e.usesXApiKeyHeader());
  EXPECT_EQ(e.toString(), QStringLiteral("EndpointConfig(id: my, name: 我的, protocol: anthropic, modelId: m1)"));
  EXPECT_FALSE(e.toString().contains(QStringLiteral("sk-secret")));

  EXPECT_TRUE(e.equals(e.copyWith(QStringLiteral("other-key"))));
  EXPECT_FALSE(e.equals(e.copyWith(std::nullopt, std::nullopt, QStringLiteral("m2"))));

  const EndpointConfig r = EndpointConfig::fromJson(parseJson(R"({"name":"n","protocol":"gemini","deviceId":"  "})").value());
  EXPECT_EQ(r.id, QStringLiteral("n"));
  EXPECT_EQ(r.protocol, Protocol::openai);
  EXPECT_FALSE(r.deviceId);
  EXPECT_FALSE(r.apiKey);
  EXPECT_THROW(EndpointConfig::fromJson(parseJson(R"({"id":"a","name":3})").value()), EndpointJsonError);
  EXPECT_THROW(EndpointConfig::fromJson(Json(1)), EndpointJsonError);

  EXPECT_EQ(isChannelId(QStringLiteral("pendraleth-free")), ChannelKind::free);
  EXPECT_EQ(isChannelId(QStringLiteral("pendraleth-official")), ChannelKind::official);
  EXPECT_FALSE(isChannelId(QStringLiteral("free")));
  EndpointConfig official;
  official.id = kOfficialChannelId;
  EXPECT_EQ(official.channelKind(), ChannelKind::official);
  EXPECT_EQ(EndpointConfig{}.channelKind(), std::nullopt);
}

namespace {
class CountingList : public EndpointList {
 public:
  QStringList dropped;

 protected:
  void endpointReplaced(const QString& id) override { dropped << id; }
};
}  // namespace

TEST(EndpointList, UpsertAndProviderKeys) {
  CountingList list;
  EndpointConfig a;
  a.id = QStringLiteral("a");
  EndpointConfig b;
  b.id = QStringLiteral("b");
  list.upsert(a);
  list.upsert(b);
  a.modelId = QStringLiteral("new");
  list.upsert(a);
  ASSERT_EQ(list.endpoints().size(), 2u);
  EXPECT_EQ(list.endpoints()[0].modelId, QStringLiteral("new"));  // position kept

  list.setProviderKey(QStringLiteral("free"), QStringLiteral("k"));
  EXPECT_FALSE(list.endpointById(QStringLiteral("free")));
  list.setProviderKey(QStringLiteral("openai"), QStringLiteral("k"), /*createDefault=*/false);
  EXPECT_FALSE(list.endpointById(QStringLiteral("openai")));

  struct Case {
    const char* provider;
    Protocol protocol;
    const char* model;
  };
  const Case cases[] = {{"openai", Protocol::openai, "gpt-4o"},
                        {"claude", Protocol::anthropic, "claude-sonnet-4-20250514"},
                        {"deepseek", Protocol::openai, "deepseek-chat"},
                        {"sensenova", Protocol::openai, "deepseek-v4-flash"},
                        {"other", Protocol::openai, "gpt-4o"}};
  for (const Case& c : cases) {
    list.setProviderKey(QString::fromLatin1(c.provider), QStringLiteral("key-") + QString::fromLatin1(c.provider));
    const auto e = list.endpointById(QString::fromLatin1(c.provider));
    ASSERT_TRUE(e) << c.provider;
    EXPECT_EQ(e->protocol, c.protocol);
    EXPECT_EQ(e->modelId, QString::fromLatin1(c.model));
    EXPECT_EQ(e->name, QString::fromLatin1(c.provider));
    EXPECT_TRUE(e->baseUrl.startsWith(QStringLiteral("https://")));
  }
  list.dropped.clear();
  list.setProviderKey(QStringLiteral("deepseek"), QString());
  EXPECT_EQ(list.endpointById(QStringLiteral("deepseek"))->apiKey, QStringLiteral("key-deepseek"));
  EXPECT_EQ(list.dropped, QStringList{QStringLiteral("deepseek")});
}
