// The turn engine's pure parts: the reply parsers over recorded replies,
// the world state, the prompt and the relay address.
#include "log_capture.h"
#include "world/world_turn.h"
#include "world_fixture.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Runs recorded replies through the final and the streaming parser, and hand-built cards, lines
// and histories through the prompt, state and relay functions. For each row of the reply table,
// replyFile loads the named file and the parse is compared with the row field by field: titlesOf
// reduces the bars to their titles in order, and dumpJson turns the patch into bytes. The tests
// share no state, so their order doesn't matter.
struct ReplyCase {
  const char* file;
  QString prose;
  QString thinking;
  QStringList titles;  // status module titles, in order
  QByteArray patch;    // compact JSON
  QStringList suggestions;
  QString summary;
};

QStringList titlesOf(const QList<WorldStatusBar>& bars) {
  QStringList t;
  for (const auto& b : bars) t.append(b.title);
  return t;
}

QString q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TEST(WorldReplies, EachRecordedReplyParsesAsExpected) {
  // The emoji_at_cut.txt row expects lengths of 39 and 199 UTF-16 units. An emoji such as 📊 takes
  // two units in a QString, so a cut counted in units must not keep half of one.
  const QString long39 = QString(39, QChar(u'走'));
  // Some rows pin choices that are easy to upset. A null in a patch is kept, since worldStateOf
  // needs it to remove a key. A reply that is only JSON stays as prose and still gives its patch.
  // An unclosed details tag stays in the prose, while a nested one gives the inner module and
  // leaves the outer markup behind.
  const QList<ReplyCase> cases{
      {"prose_modules_json.txt", q("清晨，你推开客栈的门。"), {}, {q("📊 状态"), q("🎒 背包")}, R"({"gold":10,"hp":null})",
       {q("坐下喝茶"), q("问掌柜 打听消息"), q("离开")}, q("进了客栈")},
      {"odd_json_values.txt", q("天色渐暗。"), {}, {}, "{}", {}, {}},
      {"json_only.txt", q(R"({"state_patch":{"a":1},"suggestions":[],"summary":""})"), {}, {}, R"({"a":1})", {}, {}},
      {"think_close_only.txt", q("你拔出了剑。"), q("先推理一下局势。"), {}, "{}", {}, {}},
      {"think_unclosed.txt", {}, q("还没想完，一直想下去"), {}, "{}", {}, {}},
      {"duplicate_titles.txt", q("雨落下来。"), {}, {q("🎒 背包"), q("📊 状态")}, "{}", {}, {}},
      {"list_header.txt", q("你走进山门。"), {}, {q("📊状态")}, "{}", {q("拜师")}, q("入门")},
      {"details_unclosed.txt", q("他开口说话。\n<details><summary>📊 状态</summary>\n- 金钱：3"), {}, {}, "{}", {}, {}},
      {"details_nested.txt", q("外层开始<details><summary>外</summary>前后</details>结尾"), {}, {q("内")}, "{}", {}, {}},
      {"echoed_format.txt", q("你站在桥头。"), {}, {}, "{}", {}, q("桥头")},
      {"echoed_turn.txt", q("这一回合的正文。"), {}, {q("📊 状态"), q("🎒 背包")}, R"({"x":2})", {}, q("第二回")},
      {"emoji_at_cut.txt", q("正文。"), {}, {}, "{}", {long39}, QString(199, QChar(u'记'))},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.file);
    const WorldReply r = parseWorldReply(replyFile(QString::fromLatin1(c.file)));
    EXPECT_EQ(r.prose, c.prose);
    EXPECT_EQ(r.thinking, c.thinking);
    EXPECT_EQ(titlesOf(r.statusBars), c.titles);
    EXPECT_EQ(dumpJson(r.statePatch), c.patch);
    EXPECT_EQ(r.suggestions, c.suggestions);
    EXPECT_EQ(r.summary, c.summary);
  }
  const WorldReply first = parseWorldReply(replyFile(QStringLiteral("prose_modules_json.txt")));
  EXPECT_EQ(first.statusBars[0].body, q("- 金钱：10"));
  const WorldReply listed = parseWorldReply(replyFile(QStringLiteral("list_header.txt")));
  EXPECT_EQ(listed.statusBars[0].body, q("- 体力 80\n- 心情 好"));
  const WorldReply many = parseWorldReply(replyFile(QStringLiteral("thirty_modules.txt")));
  // The later modules win: 6 to 29 make 24, and the ones before them are dropped. The assert also
  // keeps first() and last() off an empty list.
  ASSERT_EQ(many.statusBars.size(), 24);
  EXPECT_EQ(many.statusBars.first().title, q("模块6"));
  EXPECT_EQ(many.statusBars.last().title, q("模块29"));
}

TEST(WorldReplies, ABrokenJsonBlockKeepsTheProseAndIsLogged) {
  LogCapture log;
  const WorldReply r = parseWorldReply(q("他笑了。\n```json\n{\"state_patch\": \n```"));
  EXPECT_EQ(r.prose, q("他笑了。"));
  EXPECT_TRUE(r.statePatch.empty());
  EXPECT_TRUE(log.contains(q("[world-chat] 尾部 json 块解析失败，正文照收、状态留空：")));
  // Valid JSON this time, but an array, so it takes the other log line; the two texts differ, so
  // the shared capture can't confuse them.
  const WorldReply list = parseWorldReply(q("他笑了。\n```json\n[1,2]\n```"));
  EXPECT_TRUE(log.contains(q("[world-chat] 尾部 json 块不是对象，正文照收、状态留空")));
  EXPECT_EQ(list.prose, q("他笑了。"));
}

TEST(WorldReplies, WhileStreamingAnOpenModuleAndTheJsonBlockAreHidden) {
  const StreamingReply open = parseStreamingReply(replyFile(QStringLiteral("details_unclosed.txt")));
  // The final parse keeps this unclosed tag in the prose. During streaming its end may still
  // arrive, so the text stops at the tag, and the newline before it stays.
  EXPECT_EQ(open.prose, q("他开口说话。\n"));
  const StreamingReply full = parseStreamingReply(replyFile(QStringLiteral("prose_modules_json.txt")));
  EXPECT_FALSE(full.prose.contains(q("```")));
  EXPECT_TRUE(full.prose.startsWith(q("清晨，你推开客栈的门。")));
  EXPECT_EQ(titlesOf(full.statusBars), (QStringList{q("📊 状态"), q("🎒 背包")}));
  const StreamingReply thinking = parseStreamingReply(q("<think>想"));
  EXPECT_EQ(thinking.thinking, q("想"));
  EXPECT_TRUE(thinking.prose.isEmpty());
}

TEST(WorldPrompt, HistoryDepthMemoryAndOpeningValues) {
  // First turn, nothing filled in, no memory: one user message.
  const auto first = buildWorldPrompt(Json::object(), {}, {}, 5, q("出发"), {});
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first[0].role, q("user"));
  EXPECT_EQ(first[0].content, worldFormatReminder() + q("\n\n出发"));
  EXPECT_TRUE(worldFormatReminder().contains(QString::fromUtf16(u"\u26A0\uFE0F 历史里")));

  OpeningField name{q("name"), q("姓名")};
  OpeningField body{q("body"), q("身体"), OpeningFieldKind::group};
  body.children = {OpeningField{q("hp"), q("体力")}, OpeningField{q("luck"), q("运气")}};
  const Json values = *parseJson(R"({"name":"  沈\n  青 ","body":{"hp":80,"luck":1.0},"zeta":true,"alpha":[1,"a"]})");
  // Known fields come first in field order, then the leftover keys by name: alpha before zeta,
  // though the JSON text has them the other way. Whitespace runs shrink to one space, 1.0 keeps
  // its decimal, true prints as 是 and an array as compact JSON.
  EXPECT_EQ(renderOpeningValues(values, {name, body}), q("姓名：沈 青\n身体：体力 80，运气 1.0\nalpha：[1,\"a\"]\nzeta：是"));

  QList<WorldMessage> history;
  for (int i = 0; i < 10; ++i) {
    // Even indexes are the player's and odd ones are replies. A depth of 3 therefore leaves
    // messages 7, 8 and 9, which with the system message and the new turn make five.
    WorldMessage m = i % 2 == 0 ? WorldMessage::player(q("第%1句").arg(i)) : WorldMessage();
    if (i % 2) {
      m.content = q("回%1").arg(i);
      if (i == 9) m.statePatch = Json{{"gold", 3}};
    }
    history.append(m);
  }
  history[8].content = q("【开局设定】某某\n请从这一刻开始第一回合。  ");
  const auto prompt = buildWorldPrompt(values, {name, body}, history, 3, q("继续"), q("记住他欠我钱"));
  ASSERT_EQ(prompt.size(), 5);
  EXPECT_EQ(prompt[0].role, q("system"));
  EXPECT_TRUE(prompt[0].content.startsWith(q("【你扮演的玩家角色】\n姓名：沈 青")));
  EXPECT_TRUE(prompt[0].content.endsWith(q("\n\n【长期记忆｜每回合保持一致，不许篡改】\n记住他欠我钱")));
  EXPECT_EQ(prompt[1].content, q("回7"));
  EXPECT_EQ(prompt[2].content, q("【开局设定】某某"));  // the opening sentence is not sent again
  // A stored patch goes back out as a JSON block with empty suggestions and summary; reply 7 has
  // no patch and gets no block.
  EXPECT_EQ(prompt[3].content,
            q("回9\n```json\n{\"state_patch\":{\"gold\":3},\"suggestions\":[],\"summary\":\"\"}\n```"));
  EXPECT_EQ(prompt[4].role, q("user"));
  // Memory alone is the whole system message; a negative depth sends no history.
  const auto memoryOnly = buildWorldPrompt(Json::object(), {}, history, -2, q("继续"), q("记忆"));
  ASSERT_EQ(memoryOnly.size(), 2);
  EXPECT_EQ(memoryOnly[0].content, q("【长期记忆｜每回合保持一致，不许篡改】\n记忆"));
}

TEST(WorldPrompt, StateComesFromDefaultsOpeningValuesAndPatches) {
  WorldCard card;
  card.id = q("c");
  card.stateDefaults = *parseJson(R"({"gold":0,"place":"城门","name":"无名"})");
  OpeningField body{q("body"), q("身体"), OpeningFieldKind::group};
  body.children = {OpeningField{q("hp"), q("体力")}};
  card.openingFields = {OpeningField{q("name"), q("姓名")}, OpeningField{q("extra"), q("别的")}, body};
  WorldLine line;
  // A blank name must not replace the default 无名. extra is not among stateDefaults and stays out,
  // while hp, inside a group, enters at the top level though the defaults lack it too.
  line.character = *parseJson(R"({"name":"  ","extra":"不进状态","body":{"hp":70}})");
  WorldMessage a;
  a.statePatch = Json{{"gold", 5}, {"mood", "好"}};
  WorldMessage b;
  // The null removes mood, which the first patch set; place is replaced whole, from a string to an
  // object.
  b.statePatch = *parseJson(R"({"mood":null,"place":{"城":"长安"}})");
  WorldMessage p = WorldMessage::player(q("x"));
  p.statePatch = Json{{"gold", 999}};  // a player's patch never counts
  line.messages = {a, p, b};
  EXPECT_EQ(dumpJson(worldStateOf(line, &card)), R"({"gold":5,"place":{"城":"长安"},"name":"无名","hp":70})");
  // Without the card, fields come from the stored values.
  const auto fields = openingFieldsFor(line, nullptr);
  // name, extra and body each give a field, and body becomes a group because its stored value is
  // an object.
  ASSERT_EQ(fields.size(), 3);
  EXPECT_TRUE(fields[2].isGroup());
  EXPECT_EQ(fields[2].children[0].key, q("hp"));
}

TEST(WorldRelay, TheCardIdEntersThePathAsOneCheckedSegment) {
  // Outer spaces and the last slash are dropped, and a base that already ends in /api/v1 does not
  // get it twice.
  EXPECT_EQ(worldRelayBaseUrl(q(" http://127.0.0.1:9/api/v1/ "), q("card-7")),
            q("http://127.0.0.1:9/api/v1/world/card-7/v1/relay/v1"));
  EXPECT_EQ(worldRelayBaseUrl(q("http://h"), q("长安")), q("http://h/api/v1/world/%E9%95%BF%E5%AE%89/v1/relay/v1"));
  // Refused outright, not escaped as 长安 is above: the empty id, dot segments, separators, query
  // and fragment marks, a percent sign, whitespace and a control character. A dot within a longer
  // id is fine, as card_7.v2 shows.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a?b", "a#b", "a%2e", "a b", "a\tb", "a\u3000b", "a\x01"})
    EXPECT_TRUE(refuseWorldCardId(q(bad)).has_value()) << bad;
  EXPECT_FALSE(refuseWorldCardId(q("card_7.v2")).has_value());
  EndpointConfig channel;
  channel.id = kOfficialChannelId;
  channel.baseUrl = q("http://old");
  channel.apiKey = q("k");
  channel.modelId = q("m");
  const EndpointConfig relay = relayEndpointFor(q("http://h"), channel, q("c"));
  EXPECT_EQ(relay.baseUrl, q("http://h/api/v1/world/c/v1/relay/v1"));
  EXPECT_EQ(relay.apiKey, q("k"));
  EXPECT_EQ(relay.modelId, q("m"));
  EXPECT_EQ(relay.id, kOfficialChannelId);
}
