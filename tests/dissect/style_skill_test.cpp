// The style skill: its id, the lenient reading of the model's answer, the
// SKILL.md and style-profile.json written from it, and the install through
// the skill store, with the real client against the loopback model server.

#include "core/error_hooks.h"
#include "core/micro_time.h"
#include "core/text.h"
#include "dissect/style_skill.h"
#include "dissect_fixture.h"
#include "skills/skill_document.h"
#include "transfer/document_import.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Returns the message of a DocxImportError, the type the style code also uses for its own
// refusals. Other exceptions pass through and fail the test; the marker text shows up in the
// comparison when nothing was thrown.
QString docxFailure(const std::function<void()>& f) {
  try {
    f();
  } catch (const DocxImportError& e) {
    return e.message();
  }
  return QStringLiteral("<no failure>");
}

// A missing file and an empty one both give an empty array, so compare only with content that is
// not empty.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(StyleSkillId, FromTheStyleName) {
  // Letters are lowercased and each run of other characters becomes one dash: in "Café—风 𠀀x" the é
  // and the long dash make one, the space and the rare character another. A name with nothing
  // usable falls back to "distilled". The limit of 40 applies to the slug without "style-".
  const QList<QPair<QString, QString>> rows{
      {QStringLiteral("  My Style!! "), QStringLiteral("style-my-style")},
      {QStringLiteral("vu 武侠风"), QStringLiteral("style-vu-武侠风")},
      {QStringLiteral("！！！"), QStringLiteral("style-distilled")},
      {QString(), QStringLiteral("style-distilled")},
      {QStringLiteral("Café—风 𠀀x"), QStringLiteral("style-caf-风-x")},
      {QString(60, u'7'), QStringLiteral("style-") + QString(40, u'7')},
      // The 40th slug character is a dash: it stays.
      {QString(39, u'a') + QStringLiteral(" b"), QStringLiteral("style-") + QString(39, u'a') + u'-'},
  };
  // The name is streamed as UTF-8 so that a failing row can be told from the others.
  for (const auto& [name, id] : rows) EXPECT_EQ(styleSkillId(name), id) << name.toStdString();
}

TEST(StyleReply, ReadLeniently) {
  // Preamble, object, closing sentence: the object is read.
  StyleAnalysis a = parseStyleAnalysis(QStringLiteral(
      "好的，下面是分析：\n{\"description\":\" 冷峻短句 \",\"sentencePatterns\":\"短句；省略主语\\n动作打头\","
      "\"vocabulary\":[\"古风词\",{\"examples\":[\"x\"]},{\"trait\":\"口语\",\"examples\":\"蓦地;半晌\",\"frequency\":\"高频\"},3],"
      "\"rhythm\":{\"avgSentenceLength\":17.9,\"pacing\":\"紧凑\"},"
      "\"rhetoricPreferences\":[{\"name\":\"比喻\",\"example\":\"\",\"examples\":[\"像刀（示意）\"]},\"排比\",{\"name\":\"\"}],"
      "\"taboos\":[\"不写网络梗\",5,\" \"],\"samples\":[{\"content\":\"风停了。\",\"note\":\"短\"},\"雨落。\"]}\n希望有帮助。"));
  EXPECT_EQ(a.description, QStringLiteral("冷峻短句"));
  // A single string is accepted where a list is expected and is split at "；" and at line breaks.
  EXPECT_EQ(a.sentencePatterns, (QStringList{QStringLiteral("短句"), QStringLiteral("省略主语"), QStringLiteral("动作打头")}));
  ASSERT_EQ(a.vocabulary.size(), 2);  // the object without a trait and the number are dropped
  // The examples came as one string too, this time with an ASCII semicolon.
  EXPECT_EQ(a.vocabulary[1].examples, (QStringList{QStringLiteral("蓦地"), QStringLiteral("半晌")}));
  // 17.9 is cut to 17, not rounded.
  EXPECT_EQ(a.rhythm.avgSentenceLength, 17);
  // Three entries came in: an object, a bare string that becomes the name, and an object with an
  // empty name, which is dropped.
  ASSERT_EQ(a.rhetoricPreferences.size(), 2);
  // "example" was empty, so the first entry of "examples" took its place.
  EXPECT_EQ(a.rhetoricPreferences[0].example, QStringLiteral("像刀（示意）"));
  // The number and the blank string are dropped.
  EXPECT_EQ(a.taboos, QStringList{QStringLiteral("不写网络梗")});
  ASSERT_EQ(a.samples.size(), 2);
  // "content" and "note" are accepted as other names for text and highlight; the bare string after
  // them becomes a sample of its own.
  EXPECT_EQ(a.samples[0].text, QStringLiteral("风停了。"));
  EXPECT_EQ(a.samples[0].highlight, QStringLiteral("短"));
  // rawText is filled only when no structure could be read, so an empty one means the object was
  // used.
  EXPECT_TRUE(a.rawText.isEmpty());

  struct Avg {
    const char* json;
    qint64 value;
  };
  // Digits are found inside a string, so "约18字" gives 18, while Chinese numerals and null give 0.
  // A fraction is cut toward zero: -3.7 becomes -3, not -4.
  for (const Avg& r : {Avg{"18", 18}, Avg{"\"约18字\"", 18}, Avg{"\"十八\"", 0}, Avg{"null", 0}, Avg{"-3.7", -3}})
    EXPECT_EQ(parseStyleAnalysis(QStringLiteral("{\"description\":\"d\",\"rhythm\":{\"avgSentenceLength\":%1}}")
                                     .arg(QString::fromUtf8(r.json)))
                  .rhythm.avgSentenceLength,
              r.value)
        << r.json;
}

TEST(StyleReply, WhatIsNotAnObjectIsKeptAsProse) {
  // Five ways to miss: an array, an object whose fields are all empty, braces around something
  // that is not JSON, plain Markdown, and a closing brace before the opening one.
  const QList<QString> replies{
      QStringLiteral("[\"短句\", \"长句\"]"),
      QStringLiteral("{\"description\":\"\",\"taboos\":[]} 只有空对象"),
      QStringLiteral("{这不是 JSON}"),
      QStringLiteral("\n\n### 冷峻的短句风\n\n多用短句。"),
      QStringLiteral("} 反着的 {"),
  };
  for (const QString& reply : replies) {
    const StyleAnalysis a = parseStyleAnalysis(reply);
    EXPECT_EQ(a.rawText, trimmed(reply));
    // The prose still yields one sample, whose highlight tells the reader where it came from.
    ASSERT_EQ(a.samples.size(), 1);
    EXPECT_EQ(a.samples[0].highlight, QStringLiteral("模型这次直接给的分析正文"));
    EXPECT_TRUE(a.vocabulary.isEmpty() && a.taboos.isEmpty() && a.sentencePatterns.isEmpty());
  }
  // The description is the first line that is not blank, without its heading marks.
  EXPECT_EQ(parseStyleAnalysis(replies[3]).description, QStringLiteral("冷峻的短句风"));
  // A long first line is clipped to 80 with an ellipsis.
  EXPECT_EQ(parseStyleAnalysis(QString(100, u'长')).description, QString(80, u'长') + QStringLiteral("…"));
  // A blank reply is the one case that throws, since there is not even prose to keep.
  EXPECT_EQ(docxFailure([] { parseStyleAnalysis(QStringLiteral(" \n\t")); }),
            QStringLiteral("模型这次没有返回任何内容，点「重新生成」再试一次。"));
}

// Shared by the rendering, JSON and saving tests. Each kind of entry comes once filled and once
// with its optional parts empty, so the expected texts also show which lines are left out.
// Changing a value here means changing both long literals below.
StyleAnalysis fullAnalysis() {
  StyleAnalysis a;
  a.description = QStringLiteral("冷峻克制的短句风");
  a.sentencePatterns = {QStringLiteral("多用四到八字短句"), QStringLiteral("省略主语")};
  a.vocabulary = {{QStringLiteral("古风虚词"), {QStringLiteral("蓦地"), QStringLiteral("半晌")}, QStringLiteral("高频")},
                  {QStringLiteral("动作动词打头"), {}, QString()}};
  // In order: average sentence length, paragraph length, pacing, tension curve. The empty curve
  // gets no line in SKILL.md but stays in the JSON as an empty string.
  a.rhythm = {18, QStringLiteral("一段 2~4 句"), QStringLiteral("紧凑"), QString()};
  a.rhetoricPreferences = {{QStringLiteral("比喻"), QStringLiteral("中频"), QStringLiteral("月色像一层薄霜（示意）")},
                           {QStringLiteral("反问"), QString(), QString()}};
  a.taboos = {QStringLiteral("不写大段环境描写")};
  // The line break inside the sample becomes a space in the rendered quote, which keeps it on one
  // "> " line.
  a.samples = {{QStringLiteral("门开了。\n风进来。"), QStringLiteral("一句一个动作")}};
  return a;
}

TEST(StyleSkillMd, TheWholeDocument) {
  // Compared as a whole, so every blank line counts. The quick block leaves out the pacing and the
  // taboos, which appear only in their own sections.
  const QString expected = QStringLiteral(
      "---\n"
      "name: 冷锋\n"
      "description: 冷峻克制的短句风\n"
      "type: lightweight\n"
      "---\n"
      "\n"
      "# 冷锋\n"
      "\n"
      "> 这是一份**写作风格说明书**：写这种味道的文字时，逐条照着下面的约束来。\n"
      "\n"
      "## 快速约束（可直接贴进写作用的提示词）\n"
      "\n"
      "```text\n"
      "【风格约束 — 续写必须遵守】\n"
      "风格总述: 冷峻克制的短句风\n"
      "句式: 多用四到八字短句、省略主语\n"
      "用词: 古风虚词、动作动词打头\n"
      "节奏: 平均句长18字, 段落长度一段 2~4 句\n"
      "修辞偏好: 比喻、反问\n"
      "```\n"
      "\n"
      "## 一、用词\n"
      "\n"
      "- 古风虚词（高频）：「蓦地」、「半晌」\n"
      "- 动作动词打头\n"
      "\n"
      "## 二、句式\n"
      "\n"
      "- 多用四到八字短句\n"
      "- 省略主语\n"
      "\n"
      "## 三、节奏\n"
      "\n"
      "- 平均句长：约 18 字\n"
      "- 段落长度：一段 2~4 句\n"
      "- 叙事节奏：紧凑\n"
      "\n"
      "## 四、修辞\n"
      "\n"
      "- 比喻（中频）\n"
      "  - 例句：「月色像一层薄霜（示意）」\n"
      "- 反问\n"
      "\n"
      "## 五、禁忌（这套风格**不会**这么写）\n"
      "\n"
      "- 不写大段环境描写\n"
      "\n"
      "## 六、示例\n"
      "\n"
      "> 门开了。 风进来。\n"
      ">\n"
      "> —— 一句一个动作\n"
      "\n"
      "## 怎么用\n"
      "\n"
      "1. 续写 / 改稿时，把「快速约束」那一块贴进提示词，必要时再补上「禁忌」。\n"
      "2. 想要更细的例句，翻上面的「用词 / 修辞 / 示例」三栏。\n"
      "3. 机器可读的那一份在同目录 references/style-profile.json（别的工具也用得上）。\n");
  // The 1234 does not show up in the document; it is the source length, which only the profile
  // JSON carries.
  EXPECT_EQ(fullAnalysis().renderSkillMd(QStringLiteral("冷锋"), 1234), expected);

  // Nothing read: every section says so, the raw text is appended, and the
  // sample section runs straight into the next heading.
  StyleAnalysis empty;
  empty.rawText = QStringLiteral("模型的原话");
  const QString md = empty.renderSkillMd(QStringLiteral("空"), 0);
  // Without a description the front matter falls back to the name followed by a fixed phrase, so
  // the field is never empty.
  EXPECT_TRUE(md.contains(QStringLiteral("description: 空 —— 一套可复用的写作风格约束\n")));
  // With nothing to list, the quick block shrinks to its heading line instead of printing empty
  // labels.
  EXPECT_TRUE(md.contains(QStringLiteral("```text\n【风格约束 — 续写必须遵守】\n```\n")));
  EXPECT_TRUE(md.contains(QStringLiteral("- （没有量得出来的节奏特征）\n")));
  EXPECT_TRUE(md.contains(QStringLiteral(
      "- （这次没有可给的示意）\n## 附：模型这次给的分析正文（没按结构返回，原样保留）\n\n模型的原话\n\n## 怎么用\n")));
}

TEST(StyleSkillMd, QuickConstraintsNameTheFirstTenTraitsAndFiveFigures) {
  StyleAnalysis a;
  for (int i = 1; i <= 12; ++i) a.vocabulary.append({QStringLiteral("词%1").arg(i), {}, {}});
  for (int i = 1; i <= 7; ++i) a.rhetoricPreferences.append({QStringLiteral("修%1").arg(i), {}, {}});
  const QString q = renderQuickConstraints(a.toProfile(QStringLiteral("x"), 0));
  // The line break right after 词10 shows that the list ends there.
  EXPECT_TRUE(q.contains(QStringLiteral("、词10\n")));
  EXPECT_FALSE(q.contains(QStringLiteral("词11")));
  // The figures are the last line here, and the block ends without a line break.
  EXPECT_TRUE(q.endsWith(QStringLiteral("、修5")));
  EXPECT_FALSE(q.contains(QStringLiteral("节奏")));  // no measured sentence length
  // The limits of ten and five belong to the quick block; the full sections still list all 12
  // traits and 7 figures.
  const QString md = a.renderSkillMd(QStringLiteral("x"), 0);
  EXPECT_TRUE(md.contains(QStringLiteral("- 词12\n")));
  EXPECT_TRUE(md.contains(QStringLiteral("- 修7\n")));
}

TEST(StyleSkillMd, FrontMatterValuesStayOnOneLineAndCannotEndIt) {
  StyleAnalysis a;
  // A line of "---" closes the front matter, so left as it is this value would cut the header
  // short and push "type" into the body.
  a.description = QStringLiteral("第一行\n---\n第二行");
  const QString md = a.renderSkillMd(QStringLiteral("名---字\n---"), 0);
  // Line breaks become spaces and "---" becomes a single long dash, in the name as well as in the
  // description.
  EXPECT_TRUE(md.startsWith(QStringLiteral("---\nname: 名—字 —\ndescription: 第一行 — 第二行\ntype: lightweight\n---\n")));
  // Reads the result back with the skill parser, to show that the header ends where it should and
  // the body is complete.
  const SkillDocument doc = parseSkillDocument(md, QStringLiteral("style-x"));
  EXPECT_EQ(doc.name, QStringLiteral("名—字 —"));
  EXPECT_TRUE(doc.body.contains(QStringLiteral("## 怎么用")));
}

TEST(StyleProfileJson, CompactInItsKeyOrder) {
  // 2026-03-01T08:15:30.123456 local (the tests run in UTC).
  MicroTime::setClock([] { return MicroTime::fromMicros(1772352930123456); });
  // toProfile takes the time from the clock set above, which is why createdAt and updatedAt are
  // both known exactly.
  const QString json = QString::fromUtf8(
      dumpJson(fullAnalysis().toProfile(QStringLiteral("冷锋"), 1234, QStringLiteral("style-冷锋")).toJson()));
  MicroTime::setClock({});
  // A comparison of the whole text, because key order is part of what is checked; empty lists and
  // strings are written out, not skipped.
  EXPECT_EQ(json, QStringLiteral(
      "{\"id\":\"style-冷锋\",\"name\":\"冷锋\",\"sentencePatterns\":[\"多用四到八字短句\",\"省略主语\"],"
      "\"vocabulary\":[{\"trait\":\"古风虚词\",\"examples\":[\"蓦地\",\"半晌\"],\"frequency\":\"高频\"},"
      "{\"trait\":\"动作动词打头\",\"examples\":[],\"frequency\":\"\"}],"
      "\"rhythm\":{\"avgSentenceLength\":18,\"paragraphLength\":\"一段 2~4 句\",\"pacing\":\"紧凑\",\"tensionCurve\":\"\"},"
      "\"rhetoricPreferences\":[{\"name\":\"比喻\",\"frequency\":\"中频\",\"example\":\"月色像一层薄霜（示意）\"},"
      "{\"name\":\"反问\",\"frequency\":\"\",\"example\":\"\"}],"
      "\"samples\":[{\"text\":\"门开了。\\n风进来。\",\"highlight\":\"一句一个动作\"}],"
      "\"description\":\"冷峻克制的短句风\",\"sourceWordCount\":1234,"
      "\"createdAt\":\"2026-03-01T08:15:30.123456\",\"updatedAt\":\"2026-03-01T08:15:30.123456\"}"));
  // Whole milliseconds print three digits; the time above, with 456 microseconds more, prints six.
  EXPECT_EQ(styleProfileTime(MicroTime::fromMicros(1772352930123000)), QStringLiteral("2026-03-01T08:15:30.123"));
}

class StyleSkillRequests : public ToolsTest {};

TEST_F(StyleSkillRequests, TheAnalysisGoesThroughTheRunner) {
  // The answer has words before its object, so it also passes through the lenient reader.
  server.setHandler([](const FakeRequest&) {
    return FakeReply::json(200, textReply(QStringLiteral("分析如下：{\"description\":\"短句\"}")));
  });
  const StyleAnalysis a = runTask(requestStyleAnalysis(QStringLiteral("样本正文"), QStringLiteral("冷锋")));
  EXPECT_EQ(a.description, QStringLiteral("短句"));
  const FakeRequest& req = server.requests().last();
  // The limit and the temperature belong to this request; a change to either in the style code has
  // to be made here too.
  EXPECT_EQ(req.json()["pendraleth_max_output_tokens"], 3000);
  EXPECT_DOUBLE_EQ(req.json()["temperature"].get<double>(), 0.4);
  EXPECT_EQ(req.header("x-pendraleth-purpose"), QByteArray("tool_style_distill"));
  EXPECT_EQ(systemOf(req), styleAnalysisSystemPrompt());
  // Checks the very end of the prompt, including its last line break, so a prompt that was cut or
  // trimmed on the way fails.
  EXPECT_TRUE(systemOf(req).endsWith(QStringLiteral("\"highlight\": \"它为什么代表这套风格\"}\n  ]\n}\n")));
  // The sample stands between two marker lines, and the output rule is repeated after it.
  EXPECT_EQ(userOf(req), QStringLiteral("【风格名称】冷锋\n\n【待分析文本开始】\n样本正文\n【待分析文本结束】\n\n"
                                        "请按系统提示的要求分析，只输出那一个 JSON 对象。"));
}

// A stopped analysis closes its connection to a model whose reply never
// ends within a second of the stop.
TEST_F(StyleSkillRequests, AStopClosesTheAnalysisConnection) {
  EndlessModel model;
  talkTo(model);
  CancelToken stop;
  bool done = false;
  // The lambda and what it captures live on this stack frame, and the coroutine keeps referring to
  // them while it is suspended.
  auto run = [&]() -> QCoro::Task<void> {
    try {
      auto asking = requestStyleAnalysis(QStringLiteral("样本正文"), QStringLiteral("冷锋"), stop);
      (void)co_await std::move(asking);
    } catch (...) {
    }
    done = true;
  };
  spawnGuarded(run(), QStringLiteral("test style analysis"));
  // Waits until several pieces have arrived, so the stop lands in the middle of a reply and not
  // before the request.
  ASSERT_TRUE(waitUntil([&] { return model.pieces > 2; }));
  // Had the connection been closed already, the wait after the stop would prove nothing.
  ASSERT_FALSE(model.closed);
  stop.cancel();
  EXPECT_TRUE(waitUntil([&] { return model.closed; }, 1000));
  // Waits for the coroutine itself to finish, since it still uses the locals of this test.
  EXPECT_TRUE(waitUntil([&] { return done; }, 5000));
}

TEST_F(StyleSkillRequests, SavedAsAnUpdatableSkillThatNeverReplacesAForeignFolder) {
  const QString md = fullAnalysis().renderSkillMd(QStringLiteral("冷锋"), 10);
  QList<SkillChangeEvent> events;
  QObject::connect(store.get(), &SkillStore::changed, [&](const SkillChangeEvent& e) { events << e; });
  const SavedStyleSkill saved =
      runTask(saveStyleSkill(store.get(), QStringLiteral("p1"), QStringLiteral("{\"id\":1}"), md, QStringLiteral("style-冷锋")));
  EXPECT_EQ(saved.skillId, QStringLiteral("style-冷锋"));
  EXPECT_EQ(saved.folderPath, skillsRoot + QStringLiteral("/style-冷锋"));
  EXPECT_EQ(QString::fromUtf8(readAll(saved.folderPath + QStringLiteral("/SKILL.md"))), md);
  EXPECT_EQ(readAll(saved.folderPath + QStringLiteral("/references/style-profile.json")), QByteArray("{\"id\":1}"));
  // Two files were written, but listeners hear of one change.
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].skillId, QStringLiteral("style-冷锋"));

  // The same name again replaces it.
  runTask(saveStyleSkill(store.get(), QString(), QStringLiteral("{\"id\":2}"), md + QStringLiteral("x\n"), QStringLiteral("style-冷锋")));
  // The added "x" makes this text differ from the first, so a file left over from the first save
  // could not pass.
  EXPECT_TRUE(readAll(saved.folderPath + QStringLiteral("/SKILL.md")).endsWith("x\n"));
  EXPECT_EQ(readAll(saved.folderPath + QStringLiteral("/references/style-profile.json")), QByteArray("{\"id\":2}"));

  // A folder of the writer's own under that id stays as it is.
  writeSkill(QStringLiteral("style-mine"), "---\nname: 我的\n---\n自己写的");
  // Same call, but the folder was not made by distilling, so it is refused with a message that
  // names the folder.
  EXPECT_EQ(docxFailure([&] {
              runTask(saveStyleSkill(store.get(), QString(), QStringLiteral("{}"), md, QStringLiteral("style-mine")));
            }),
            QStringLiteral("技能目录里已经有「style-mine」（不是蒸馏出来的），没有覆盖它 —— 换个风格名再试。"));
  // The refusal has to come before any write: the writer's file is still the same byte for byte.
  EXPECT_EQ(readAll(skillsRoot + QStringLiteral("/style-mine/SKILL.md")), QByteArray("---\nname: 我的\n---\n自己写的"));
}

}  // namespace
