// The readers of the models' replies and the small texts built from them.

#include "tools/blurb_tool.h"
#include "tools/idea_tool.h"
#include "tools/naming_tool.h"
#include "tools/ranking_tool.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Feeds fixed reply texts to the parsers of the naming, blurb, idea and ranking tools, and checks
// the prompts, labels, copy texts and error texts built around them. Nothing here needs a server,
// a dialog or shared state: each test calls the functions directly and compares the results.
// Tables stream their input into the failure message, so a failing row can be told from its
// neighbours. This helper flattens a parse to "name|note" strings, which lets a row state its
// whole expectation in one literal.
QStringList namesOf(const NameListParse& p) {
  QStringList out;
  for (const NameCandidate& c : p.candidates) out << c.name + u'|' + c.note;
  return out;
}

}  // namespace

TEST(NameList, ReadsEachLineAsTheModelWroteIt) {
  struct Row {
    const char* line;
    const char* expected;  // "name|note", or "" when dropped
  };
  // An expected text that ends in "|" means the name was kept with an empty note, as for "林清寒：".
  // The thirteen-character line with no separator is dropped, and so is "- 1. 名字", although "1.名字"
  // is read.
  const Row rows[] = {
      {"1. **青云宗**｜取青云直上之意，正道大宗", "青云宗|取青云直上之意，正道大宗"},
      {"- 林清寒：冷冽清雅", "林清寒|冷冽清雅"},
      {"林清寒——冷冽清雅", "林清寒|冷冽清雅"},
      {"：林清寒", "林清寒|"},
      {"《玄天诀》", "玄天诀|"},
      {"林清寒：", "林清寒|"},
      {"好的，以下是为你准备的名字：", ""},
      {"以下是候选", ""},
      {"一二三四五六七八九十一二三", ""},
      {"```", ""},
      {"## 人名", ""},
      {"1.名字", "名字|"},
      {"- 1. 名字", ""},
      {"苏慕白 - 温润如玉\r", "苏慕白|温润如玉"},
      {"`沈砚`|墨香书卷", "沈砚|墨香书卷"},
  };
  for (const Row& r : rows) {
    const NameListParse p = parseNameList(QString::fromUtf8(r.line));
    const QStringList got = namesOf(p);
    // An empty literal starts with its terminating zero, so the condition is false and the row
    // asserts that nothing was parsed.
    if (*r.expected) EXPECT_EQ(got, QStringList{QString::fromUtf8(r.expected)}) << r.line;
    else EXPECT_TRUE(got.isEmpty()) << r.line;
  }
}

TEST(NameList, KeepsTwentyDistinctNamesAndSaysWhatWasDropped) {
  // The fence and the opening sentence must add nothing to the candidates, the duplicates or the
  // extras counted below.
  QStringList lines{QStringLiteral("```"), QStringLiteral("好的，名字如下：")};
  // The first arg() fills %1, the lowest marker, and the second fills both places of %2, so i = 7
  // gives "7. 名7｜说明7".
  for (int i = 1; i <= 23; ++i) lines << QStringLiteral("%1. 名%2｜说明%2").arg(i).arg(i);
  // Both lines repeat names already read, so they count as duplicates even though they come after
  // the twentieth name. The 23 distinct names leave 3 extras, and the 2 repeats are not added to
  // those.
  lines << QStringLiteral("24. 名1｜另一个说明") << QStringLiteral("名2");
  const NameListParse p = parseNameList(lines.join(u'\n'));
  ASSERT_EQ(p.candidates.size(), 20);
  // The first note wins: the later "名1｜另一个说明" does not overwrite it.
  EXPECT_EQ(p.candidates[0], (NameCandidate{QStringLiteral("名1"), QStringLiteral("说明1")}));
  EXPECT_EQ(p.duplicates, 2);
  EXPECT_EQ(p.extras, 3);
  EXPECT_EQ(namingNotes(p), QStringLiteral("去掉 2 个重复的；这次多给了 3 个，只留前 20 个。"));
  EXPECT_FALSE(namingNotes(parseNameList(QStringLiteral("甲｜乙"))));
}

TEST(NameList, PromptCopyAndFailureTexts) {
  // The fifth type must be the sect one, since the 【门派名称】 headings below depend on it; reordering
  // nameTypes() breaks them.
  const NameType& sect = nameTypes()[4];
  // A requirement of spaces alone counts as none given, and the title is trimmed before it goes
  // between 《 and 》.
  const QString prompt = buildNamingPrompt(sect, QStringLiteral("  "), QStringLiteral(" 雾隐 "));
  EXPECT_TRUE(prompt.contains(QStringLiteral("【补充要求】（没给，按类型自己拿主意）\n")));
  EXPECT_TRUE(prompt.contains(QStringLiteral("【用在哪儿】我正在写《雾隐》")));
  EXPECT_TRUE(prompt.endsWith(QStringLiteral("直接给候选清单。\n")));
  // size() counts UTF-16 units, so an edit that changes the prompt's length must change this
  // number too.
  EXPECT_EQ(namingSystemPrompt().size(), 637);
  const QList<NameCandidate> list{{QStringLiteral("青云宗"), QStringLiteral("正道")}, {QStringLiteral("落霞"), {}}};
  EXPECT_EQ(namingCopyText(list, sect, QString()), QStringLiteral("【门派名称】\n1. 青云宗｜正道\n2. 落霞"));
  EXPECT_EQ(namingCopyText(list, sect, QStringLiteral(" 古风 ")).section(u'\n', 0, 0),
            QStringLiteral("【门派名称】（补充要求：古风）"));
  // The three cases are a message behind a class prefix, a prefix with nothing after it, which
  // gets the general text, and the time-out flag, which sets the message aside.
  EXPECT_EQ(namingFailureText(QStringLiteral("AIException: 额度用完了"), false), QStringLiteral("额度用完了"));
  EXPECT_EQ(namingFailureText(QStringLiteral("Error:"), false), QStringLiteral("这次没生成出来，可以点「生成名字」再试一次。"));
  EXPECT_EQ(namingFailureText(QStringLiteral("x"), true), QStringLiteral("等太久没等到回应，可以点「生成名字」再试一次。"));
}

TEST(Blurbs, SplitsAtTheThreeStyleMarkers) {
  struct Row {
    const char* reply;
    QList<BlurbVariant> expected;
  };
  // Markers are found inside a line too, and text before the first one is dropped. A pair of
  // brackets around the text is taken off, as （甲） becomes 甲. "（ ）" leaves nothing, so the whole
  // reply falls back to one 简介, while "（）" stays as text. A style that comes twice gives two
  // entries.
  const QList<Row> rows{
      {"【悬念式】（甲）【爽点式】\n乙", {{"悬念式", "甲"}, {"爽点式", "乙"}}},
      {"  没有标记的一段  ", {{"简介", "没有标记的一段"}}},
      {"   ", {}},
      {"<think>想</think>前言\n【 群像式 】\n丙\n【悬念式】\n", {{"群像式", "丙"}}},
      {"【悬念式】\n（ ）", {{"简介", "【悬念式】\n（ ）"}}},
      {"【悬念式】\n（）", {{"悬念式", "（）"}}},
      {"【爽点式】一【爽点式】二", {{"爽点式", "一"}, {"爽点式", "二"}}},
  };
  for (const Row& r : rows) {
    const QList<BlurbVariant> got = parseBlurbs(QString::fromUtf8(r.reply));
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(got.size(), r.expected.size()) << r.reply;
    for (qsizetype i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].style, r.expected[i].style) << r.reply;
      EXPECT_EQ(got[i].text, r.expected[i].text) << r.reply;
    }
  }
}

TEST(Blurbs, MaterialLengthLabelsAndPrompt) {
  QList<BlurbMaterial> list;
  addBlurbMaterial(list, {QStringLiteral("备忘录：甲"), QStringLiteral("一")});
  addBlurbMaterial(list, {QStringLiteral("空白.md"), QStringLiteral("   \n")});
  // Adding a name again replaces the earlier entry and puts the new one last. The list therefore
  // holds the blank file and the long memo, and the total below counts neither the old "一" nor the
  // blank file.
  addBlurbMaterial(list, {QStringLiteral("备忘录：甲"), QString(60000, u'字')});
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list.last().name, QStringLiteral("备忘录：甲"));
  const BlurbMaterialText m = buildBlurbMaterial(list);
  EXPECT_EQ(m.total, 60000 + QStringLiteral("===== 备忘录：甲 =====\n").size());
  // The cap of 50000 covers the joined text with its heading line, so the heading uses up part of
  // the room for the material.
  EXPECT_EQ(m.used, 50000);
  EXPECT_EQ(m.text.size(), 50000);
  EXPECT_EQ(tenThousands(m.used), QStringLiteral("5.0"));

  EXPECT_EQ(blurbLengthLabel(QString(120, u'字')), QStringLiteral("120 字"));
  // The trailing spaces and line break are not counted: 122 characters in, 119 on the label. One
  // more real character, as in the line above, and the remark goes away.
  EXPECT_EQ(blurbLengthLabel(QString(119, u'字') + QStringLiteral(" \n ")), QStringLiteral("119 字 · 偏短"));
  EXPECT_EQ(blurbLengthLabel(QString(221, u'字')), QStringLiteral("221 字 · 偏长"));

  // An empty title leaves out its whole line, while empty material keeps its heading and gets a
  // sentence saying there was none.
  const QString prompt = buildBlurbPrompt(QStringLiteral("自动"), QStringLiteral("要悬疑"), QString(), QString(), QString());
  EXPECT_FALSE(prompt.contains(QStringLiteral("【作品名】")));
  EXPECT_TRUE(prompt.contains(QStringLiteral("【书籍资料】\n（这次没有提供书籍资料")));
  EXPECT_TRUE(prompt.contains(QStringLiteral("【补充要求】\n要悬疑\n")));
  EXPECT_TRUE(prompt.endsWith(QStringLiteral("（【悬念式】【爽点式】【群像式】）。")));

  BlurbRun run;
  // The preview skips the blank lines at the start, then cuts 41 characters to 40 and adds "…".
  // Exactly 40 stay uncut.
  run.blurbs = {{QStringLiteral("悬念式"), QStringLiteral("\n  \n") + QString(41, u'字')}};
  EXPECT_EQ(blurbPreview(run), QString(40, u'字') + QStringLiteral("…"));
  run.blurbs = {{QStringLiteral("悬念式"), QString(40, u'字')}};
  EXPECT_EQ(blurbPreview(run), QString(40, u'字'));
  EXPECT_EQ(blurbErrorText(QStringLiteral("AIException: 连不上\n  服务")), QStringLiteral("AI连不上 服务"));
  EXPECT_EQ(blurbErrorText(QStringLiteral(" Exception: ")), QStringLiteral("这次没成功，稍后再试一次。"));
}

TEST(Ideas, CountAskedFor) {
  // A number above 5 such as 10 is brought down to 5, but 100 gives the default of 3, the same as
  // a text with no number.
  const QList<QPair<const char*, int>> rows{
      {"来10个", 5}, {"2条", 3}, {"给我 4 款", 4}, {"随便写", 3}, {"100个", 3}, {"要5种风格", 5}};
  for (const auto& [text, count] : rows) EXPECT_EQ(parseIdeaCount(QString::fromUtf8(text)), count) << text;
}

TEST(Ideas, ReplyBecomesCards) {
  // The reply mixes bold, quote marks, rule lines and a Windows line end. Cards are numbered by
  // their place, so the one headed 3 becomes 2, and without a title of its own it is called "脑洞
  // 2". The 25-character title is cut to 20.
  const IdeaReply r = parseIdeaReply(QStringLiteral(
      "前言被丢掉\r\n**【脑洞一】：重生之后** \n卖点\n---\n【脑洞 3】\n身体\n***\n___\n> 【脑洞 12345678】" "%1\n正文")
                                         .arg(QString(25, u'长')));
  ASSERT_EQ(r.cards.size(), 3);
  EXPECT_TRUE(r.formatted);
  EXPECT_EQ(r.cards[0].title, QStringLiteral("重生之后"));
  EXPECT_EQ(r.cards[0].body, QStringLiteral("卖点"));
  EXPECT_EQ(r.cards[1].number, 2);
  EXPECT_EQ(r.cards[1].title, QStringLiteral("脑洞 2"));
  EXPECT_EQ(r.cards[1].heading, QStringLiteral("【脑洞 2】"));
  EXPECT_EQ(r.cards[1].body, QStringLiteral("身体"));
  EXPECT_EQ(ideaCardCopyText(r.cards[1]), QStringLiteral("【脑洞 2】\n身体"));
  EXPECT_EQ(r.cards[2].title, QString(20, u'长') + QStringLiteral("…"));
  // Eight digits after 脑洞 still make a heading, as in the third card above; nine do not.
  EXPECT_FALSE(parseIdeaReply(QStringLiteral("【脑洞 123456789】x")).formatted);
  // A reply that is all reasoning still gives one card, marked as unformatted, whereas a blank
  // reply gives none.
  const IdeaReply think = parseIdeaReply(QStringLiteral("<think>只有推理</think>"));
  ASSERT_EQ(think.cards.size(), 1);
  EXPECT_FALSE(think.formatted);
  EXPECT_EQ(think.cards[0].heading, QStringLiteral("【脑洞 1】"));
  EXPECT_TRUE(parseIdeaReply(QStringLiteral(" \n ")).cards.isEmpty());
  EXPECT_EQ(ideaSystemPrompt().size(), 852);
}

TEST(Ideas, TrendDigestStaysUnderItsCap) {
  RankingEntry down;
  down.position = 1;
  down.title = QStringLiteral("书");
  down.author = QStringLiteral("作者");
  down.category = QStringLiteral("玄幻");
  // A negative difference is shown as a fall. With 0 and no category there is nothing to put in
  // the brackets, so they go as well.
  down.positionDiff = -3;
  EXPECT_EQ(formatTrendEntry(down, false), QStringLiteral("1《书》作者（↓3）"));
  EXPECT_EQ(formatTrendEntry(down, true), QStringLiteral("1《书》作者（玄幻 · ↓3）"));
  down.positionDiff = 0;
  EXPECT_EQ(formatTrendEntry(down, false), QStringLiteral("1《书》作者"));
  // Each book takes 151 characters, so two groups of eight need 2416 and cannot fit under 2000.
  // The cut must come out of the second group and still leave room for the closing sentence.
  const QString longLine = QString(150, u'长');
  TrendGroup a{QStringLiteral("起点月票榜"), QStringList(8, QStringLiteral("A") + longLine)};
  TrendGroup b{QStringLiteral("番茄 男频阅读榜"), QStringList(8, QStringLiteral("B") + longLine)};
  const QString text = formatMarketTrend({a, b}, RankingDayStats{QStringLiteral("2026-03-14"), 12, 600});
  EXPECT_LE(text.size(), 2000);
  EXPECT_TRUE(text.startsWith(QStringLiteral("【参考市场趋势】数据来自我们自己的榜单服务，更新时间 2026-03-14（12 份榜 / 600 条）")));
  EXPECT_EQ(text.count(QStringLiteral("A") + longLine), 8);  // the fanqie books go first
  EXPECT_LT(text.count(QStringLiteral("B") + longLine), 8);
  EXPECT_TRUE(text.endsWith(QStringLiteral("别照抄书名。）")));
}

TEST(RankingIndex, UpdateLineAndDirectory) {
  RankingsMeta meta;
  EXPECT_EQ(rankingUpdateLine(meta), QStringLiteral("数据更新时间：服务器上还没有榜单数据"));
  meta.latestDate = QStringLiteral("2026-03-13");
  EXPECT_EQ(rankingUpdateLine(meta), QStringLiteral("数据更新时间：2026-03-13"));
  // The date in the stats goes before latestDate, and counts of 0 are left out together with their
  // brackets.
  meta.latestStats = RankingDayStats{QStringLiteral("2026-03-14"), 0, 0};
  EXPECT_EQ(rankingUpdateLine(meta), QStringLiteral("数据更新时间：2026-03-14"));
  meta.latestStats = RankingDayStats{QStringLiteral("2026-03-14"), 12, 0};
  EXPECT_EQ(rankingUpdateLine(meta), QStringLiteral("数据更新时间：2026-03-14（12 份榜）"));
  // With no date of its own the stats line takes latestDate but keeps its counts.
  meta.latestStats = RankingDayStats{QString(), 12, 600};
  EXPECT_EQ(rankingUpdateLine(meta), QStringLiteral("数据更新时间：2026-03-13（12 份榜 / 600 条）"));

  meta.platforms = {{QStringLiteral("fanqie"), QStringLiteral("番茄")}, {QStringLiteral("qidian"), QStringLiteral("起点")},
                    {QStringLiteral("empty"), QStringLiteral("空")}};
  // The two fanqie boards differ only in the gender at the front of the title, so they become one
  // group, 新书榜, with the categories listed under each gender. The qidian boards have no gender and
  // stay two groups. The platform without boards is left out.
  meta.boards = {{QStringLiteral("fanqie"), QStringLiteral("nm"), QStringLiteral("男频新书榜"), QStringLiteral("男频")},
                 {QStringLiteral("fanqie"), QStringLiteral("nf"), QStringLiteral("女频新书榜"), QStringLiteral("女频")},
                 {QStringLiteral("qidian"), QStringLiteral("yp"), QStringLiteral("月票榜"), QString()},
                 {QStringLiteral("qidian"), QStringLiteral("xs"), QStringLiteral("新书榜"), QString()}};
  // The category with the empty name is dropped, which leaves 古言 alone under 女频.
  meta.categories = {{QStringLiteral("fanqie"), QStringLiteral("nm"), QStringLiteral("1"), QStringLiteral("都市"), {}},
                     {QStringLiteral("fanqie"), QStringLiteral("nf"), QStringLiteral("2"), QStringLiteral("古言"), {}},
                     {QStringLiteral("fanqie"), QStringLiteral("nf"), QStringLiteral("3"), QString(), {}}};
  const QList<RankingDirectoryPlatform> d = buildRankingDirectory(meta);
  ASSERT_EQ(d.size(), 2);
  ASSERT_EQ(d[0].groups.size(), 1);
  EXPECT_EQ(d[0].groups[0].title, QStringLiteral("新书榜"));
  ASSERT_EQ(d[0].groups[0].genderCategories.size(), 2);
  EXPECT_EQ(d[0].groups[0].genderCategories[1].gender, QStringLiteral("女频"));
  EXPECT_EQ(d[0].groups[0].genderCategories[1].names, QStringList{QStringLiteral("古言")});
  EXPECT_EQ(d[1].groups.size(), 2);
  EXPECT_EQ(d[1].groups[1].boardTitles, QStringList{QStringLiteral("新书榜")});
  EXPECT_EQ(rankingExampleQuestions().size(), 5);
}
