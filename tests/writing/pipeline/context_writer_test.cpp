// What the model is told: the context bundle and its budget, the market
// block, the chapter writer's budget allocator, prompt and title rules, and
// the chapter writer end to end against the loopback model server.
#include "pipeline_fixture.h"

#include "writing/pipeline/chapter_writer.h"
#include "writing/pipeline/context_bundle.h"
#include "writing/pipeline/thinking_filter.h"

using namespace pnd;
using namespace pnd::test;

// The builder cuts an overlong recent text from the front, so a continuation sees how the chapter
// ends. The same builder then runs with too much material, to show what it drops first, and the
// rest covers the style limit and an empty bundle.
TEST(ContextBundleTest, TheBundleKeepsTheChapterEndAndFitsTheBudget) {
  ChapterContextSources sources;
  sources.recentText = QString(5000, u'a');
  // The odd last character marks the tail: had the builder kept the head instead, the text would
  // end in 'a'.
  sources.recentText[4999] = u'z';
  ChapterContextBundle b = ChapterContextBuilder(sources, {}).build(QStringLiteral("c"), {}, QStringLiteral("p"), {});
  // 5000 characters come back as 3001: the last 3000 plus the one-character "…" in front that
  // marks the cut.
  EXPECT_EQ(b.recentText.size(), 3001);
  EXPECT_TRUE(b.recentText.startsWith(QStringLiteral("…")));
  EXPECT_TRUE(b.recentText.endsWith(u'z'));

  // Over budget with ten summary lines: the last three stay, the market block goes.
  for (int i = 0; i < 10; ++i) sources.summaryEntries.append({QStringLiteral("第%1章").arg(i), QString(200, u'字')});
  b = ChapterContextBuilder(sources, {}).build(QStringLiteral("c"), QStringLiteral("【市场情报】"), QStringLiteral("p"),
                                               QString(12000, u'字'));
  // Each summary entry takes one line, so counting lines counts entries. Of the entries numbered 0
  // to 9, those for 7, 8 and 9 survive, the ones nearest to the chapter being written.
  EXPECT_EQ(b.chapterSummaries.split(u'\n').size(), 3);
  EXPECT_TRUE(b.chapterSummaries.startsWith(QStringLiteral("第7章")));
  EXPECT_TRUE(b.marketContext.isEmpty());

  ChapterContextBundle style;
  // 501 is one over the limit. The cut text is 500 characters plus "…", again 501 long, so the
  // size alone would not show that anything was cut; the check on the last character does.
  style.styleProfile = QString(501, u's');
  EXPECT_EQ(style.promptSections().first().second.size(), 501);
  EXPECT_TRUE(style.promptSections().first().second.endsWith(QStringLiteral("…")));
  // Exactly 500 is still within the limit and passes through without an ellipsis.
  style.styleProfile = QString(500, u's');
  EXPECT_EQ(style.promptSections().first().second, style.styleProfile);

  // With nothing gathered there are still two messages: an empty system message, and a user
  // message that falls back to a default request of about 6000 characters.
  const auto messages = ChapterContextBundle{}.chapterMessages();
  EXPECT_EQ(messages[0].content, QString());
  EXPECT_EQ(messages[1].content, QStringLiteral("请根据以上上下文续写本章内容，约6000字。"));
  // An empty foreshadowing list is written as an array, not as null or a missing key.
  EXPECT_EQ(ChapterContextBundle{}.toJson()["foreshadowing"]["pending"], Json::array());
}

TEST(MarketTest, ReportsRenderTheirTopFiveAndKeysAreSafe) {
  MarketReport r;
  r.platform = QStringLiteral("起点");
  r.genre = QStringLiteral("玄幻");
  r.source = QStringLiteral("bundled");
  r.fetchedAt = QDateTime(QDate(2025, 3, 5), QTime(8, 0));
  // The fifth field is i * 2 so that it differs from the position in the list. The block prints
  // this field: the fifth book appears as "10.", not "5.".
  for (int i = 1; i <= 20; ++i) r.trends.append({QStringLiteral("书%1").arg(i), {}, {}, {}, i * 2, 0, 0, {QStringLiteral("热血")}});
  const QString block = marketIntelligenceBlock(r);
  EXPECT_TRUE(block.contains(QStringLiteral("数据来源: 内置样例数据（最后更新 2025-03-05）")));
  EXPECT_TRUE(block.contains(QStringLiteral("热门作品 TOP20:")));
  EXPECT_TRUE(block.contains(QStringLiteral("  10. 书5 [热血]")));
  // The sixth book is the first past the cut. Its name is not part of any other title in the list,
  // so its absence can't be hidden by a longer match, as "书1" would be by "书10".
  EXPECT_FALSE(block.contains(QStringLiteral("书6")));
  // The slash and the space each become an underscore, while the underscore already in the genre
  // stays. Platform and genre are joined by one more, which gives a usable file name.
  EXPECT_EQ(marketReportKey(QStringLiteral("起点/中文 网"), QStringLiteral("都市_1")), QStringLiteral("起点_中文_网_都市_1"));
  EXPECT_EQ(marketIntelligenceBlock(std::nullopt), QString());

  TempHome home;
  const QString root = home.root() + QStringLiteral("/n");
  const QString cache = home.root() + QStringLiteral("/cache");
  // The genre in the project settings selects the report: "都市" here has to match the cached file
  // named from platform and genre below, or no market block is found.
  writeAt(root + QStringLiteral("/.pendraleth/project.json"), R"({"genre":"都市"})");
  r.genre = QStringLiteral("都市");
  writeAt(cache + QStringLiteral("/起点_都市.json"), dumpJson(r.toJson()));
  EXPECT_TRUE(marketContextFor(root, cache).contains(QStringLiteral("平台: 起点 | 题材: 都市")));
  // A genre of the wrong JSON type gives an empty block instead of an exception, even though the
  // cached report is still there.
  writeAt(root + QStringLiteral("/.pendraleth/project.json"), R"({"genre":7})");
  EXPECT_EQ(marketContextFor(root, cache), QString());
}

TEST(ChapterWriterRulesTest, BudgetTruncationAndCounting) {
  // The estimate has a floor of one token, even for empty text.
  EXPECT_EQ(estimateTokens(QString()), 1);
  // A Chinese character counts as one and a half tokens, so 100 of them cost 150.
  EXPECT_EQ(estimateTokens(QString(100, u'字')), 150);
  EXPECT_EQ(estimateTokens(QString::fromUcs4(U"\U0001F600")), 1);
  // The ideograph outside the basic plane is stored as a surrogate pair and is not counted, and
  // neither is the Latin letter, which leaves two.
  EXPECT_EQ(countCjkChars(QStringLiteral("a字\U00020000字")), 2);
  // 75 tokens at 1.5 each pay for 50 characters. The three dots are added on top and are not
  // charged to the budget.
  EXPECT_EQ(truncateToTokens(QString(100, u'字'), 75), QString(50, u'字') + QStringLiteral("..."));
  // A budget of zero gives an empty string, without even the dots.
  EXPECT_EQ(truncateToTokens(QStringLiteral("abc"), 0), QString());

  const QList<ContextSection> sections = {
      {QStringLiteral("m1"), {}, {}, std::nullopt, ContextPriority::mandatory, QString(3334, u'字')},  // 5001
      {QStringLiteral("m2"), {}, {}, std::nullopt, ContextPriority::mandatory, QString(2666, u'字')},  // 3999
      {QStringLiteral("h1"), {}, {}, 4, ContextPriority::high, QStringLiteral("近章")},
  };
  // The two mandatory sections need 9000 tokens against a budget of 8000. The first takes its 5001
  // in full, the second needs 3999 but gets the remaining 2999, and nothing is left for the
  // section of high priority, which is listed as omitted rather than dropped from the result.
  const ContextAssembly a = assembleContext(sections, 5, 8000);
  ASSERT_EQ(a.sections.size(), 3);
  EXPECT_EQ(a.sections[0].status, TruncationStatus::full);
  EXPECT_EQ(a.sections[1].status, TruncationStatus::truncated);
  EXPECT_EQ(a.sections[1].allotment, 8000 - 5001);
  EXPECT_EQ(a.sections[2].status, TruncationStatus::omitted);
  // Equal scores: the smaller id is served first.
  const ContextAssembly b = assembleContext({{QStringLiteral("b"), {}, {}, std::nullopt, ContextPriority::high, QStringLiteral("x")},
                                             {QStringLiteral("a"), {}, {}, std::nullopt, ContextPriority::high, QStringLiteral("y")}},
                                            1, 8000);
  EXPECT_EQ(b.sections.first().id, QStringLiteral("a"));
  // The result list follows the order of service, with "a" first, but the joined text keeps the
  // order in which the sections were passed in, so "x" from "b" still leads.
  EXPECT_EQ(b.text, QStringLiteral("x\n\ny"));

  // The blank line before the heading is skipped, and both the chapter number and the double space
  // after it are stripped from the title. Text without a heading falls back to the chapter number,
  // as the next check shows.
  EXPECT_EQ(extractChapterTitle(QStringLiteral("\n# 第12章  雨夜\n正文"), 12), QStringLiteral("雨夜"));
  EXPECT_EQ(extractChapterTitle(QStringLiteral("天下起雨。"), 12), QStringLiteral("第12章"));
  // The heading is left out of the excerpt, and the body is cut to 140 characters before the
  // ellipsis is added.
  EXPECT_EQ(summaryExcerpt(QStringLiteral("# 标题\n") + QString(300, u'字')), QString(140, u'字') + QStringLiteral("…"));
  // The spaces around the instruction are there to show that it is trimmed before it goes into the
  // user message.
  const auto prompt = buildChapterContinuationPrompt(3, QStringLiteral("设定"), QStringLiteral(" 打斗 "));
  EXPECT_TRUE(prompt[0].content.contains(QStringLiteral("1. 只输出【第3章】的正文")));
  EXPECT_TRUE(prompt[0].content.endsWith(QStringLiteral("———— 已有设定与前情（务必遵循）————\n设定")));
  EXPECT_EQ(prompt[1].content, QStringLiteral("请续写第 3 章。本章写作要求：打斗"));
  // The second character has no description. It still parses and gets its line, with nothing after
  // the colon, whereas the entry further down that holds just a name is refused.
  const QList<CanonEntry> canon = {CanonEntry::fromJson(Json::parse(R"({"projectId":"p","type":"character","name":"林照","description":"剑客","createdAt":"x","updatedAt":"x"})")),
                                   CanonEntry::fromJson(Json::parse(R"({"projectId":"p","type":"character","name":"苏晚","createdAt":"x","updatedAt":"x"})"))};
  EXPECT_EQ(canonSectionText(canon), QStringLiteral("## 人物\n- 林照：剑客\n- 苏晚："));
  EXPECT_THROW(CanonEntry::fromJson(Json::parse(R"({"name":"x"})")), PipelineFormatError);
}

TEST(ThinkingFilterTest, ReasoningIsLeftOutEvenWhenTagsAreSplit) {
  ThinkingFilter f;
  QString out;
  // The pieces break the opening and the closing tag in the middle, so the filter has to remember
  // a partial tag between calls. The "<" after "文" looks like the start of another tag until "b>"
  // arrives, and then it must come out as ordinary text.
  for (const char* piece : {"<thi", "nk>想一想</th", "ink>正", "文<", "b>"}) out += f.feed(QString::fromUtf8(piece));
  out += f.finish();
  EXPECT_EQ(out, QStringLiteral("正文<b>"));
}

namespace {

class ChapterWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(w.model.started); }
  ChapterWriter writer() {
    ChapterWriterDeps deps;
    // The client is looked up when the writer calls this, not when it is built. The lambda holds
    // the fixture's pointer, so a writer must not outlive the test it was made in.
    deps.client = [this] { return w.clients->resolveActiveClient(); };
    deps.land = w.manuscript.land();
    return ChapterWriter(deps, w.root, kPipelineProject);
  }
  PipelineWorld w;
};

}  // namespace

TEST_F(ChapterWriterTest, SourcesSkipMissingChaptersAndDeadSummaries) {
  writeAt(w.root + QStringLiteral("/章节内容/第3章.md"), "第三章正文");
  writeAt(w.root + QStringLiteral("/章节内容/notes.md"), "笔记");
  writeAt(w.root + QStringLiteral("/小说资料/人物库.md"), "林照");
  writeAt(w.root + QStringLiteral("/小说资料/章节摘要.md"), "# 章节摘要\n## 第1章 起\n甲\n## 第2章 承\n乙\n## 附录\n丙\n");
  ChapterWriter cw = writer();
  // The next number is one past the highest chapter, 3 + 1, and does not fill the gap at chapter
  // 2. The notes file has no chapter number and does not count.
  EXPECT_EQ(cw.nextChapterNumber(), 4);
  QStringList ids;
  QString summaries;
  for (const auto& s : cw.gatherContextSources(4)) {
    ids << s.id;
    if (s.id == QStringLiteral("chapter-summaries")) summaries = s.content;
  }
  // Canon comes first, then the summaries, then the chapters in ascending order. Chapter 2 has no
  // file and therefore no entry.
  EXPECT_EQ(ids, (QStringList{"canon-characters", "chapter-summaries", "chapter-1", "chapter-3"}));
  // The summary of chapter 2 goes because its chapter file does not exist. The appendix is not a
  // chapter heading, so its section stays.
  EXPECT_EQ(summaries, QStringLiteral("# 章节摘要\n## 第1章 起\n甲\n## 附录\n丙\n"));
}

TEST_F(ChapterWriterTest, TheFallbackWritesTheChapterWithItsSummaryAndWarnings) {
  w.model.set({200, {QStringLiteral("<think>构思</think>"), QStringLiteral("# 第2章 雨夜\n\n"), QString(1999, u'雨')}});
  ChapterWriter cw = writer();
  QList<FallbackStatus> statuses;
  const QString text = runTask(runChapterFallback(cw, QStringLiteral("写雨夜"), [&](const FallbackStatus& s) { statuses << s; }));
  EXPECT_TRUE(text.startsWith(QStringLiteral("# 第2章 雨夜")));
  const QString path = w.root + QStringLiteral("/章节内容/第2章.md");
  // The returned text and the file are the same, and since the text starts at the heading, the
  // reasoning in the think tags reached neither.
  EXPECT_EQ(QString::fromUtf8(readAt(path)), text);
  ASSERT_EQ(statuses.size(), 2);
  EXPECT_EQ(statuses[0].text, QStringLiteral("确定性流程已写入 ") + path);
  EXPECT_EQ(statuses[1].kind, QStringLiteral("final"));
  const QString summary = QString::fromUtf8(readAt(w.root + QStringLiteral("/小说资料/章节摘要.md")));
  // The count covers the heading too: 1999 characters of body plus the four in "第2章 雨夜" make 2003.
  // That also clears the 2000 minimum, which is why the statuses above hold no length warning.
  EXPECT_TRUE(summary.startsWith(QStringLiteral("# 章节摘要\n\n## 第2章 雨夜\n（约2003字）")));
  const auto sent = Json::parse(w.model.fake.requests().back().body);
  EXPECT_EQ(fromStd(sent["messages"][1]["content"]), QStringLiteral("请续写第 2 章。本章写作要求：写雨夜"));

  // The length warning, and a body without heading gets one.
  w.model.set({200, {QString(1999, u'风')}});
  // The same 1999 characters without a heading fall one short of the minimum. The warning does not
  // stop the chapter from being returned and written.
  GeneratedChapter g = runTask(cw.generate(std::nullopt));
  EXPECT_EQ(g.warnings, QStringList{QStringLiteral("本章仅 1999 中文字，低于最小要求 2000 字。")});
  const WrittenChapter written = runTask(cw.writeChapterFile(g));
  // With no heading in the reply the title falls back to "第3章", and the heading that gets added
  // puts the number in front of it, hence the repetition.
  EXPECT_TRUE(readAt(written.path).startsWith(QStringLiteral("# 第3章 第3章\n\n风").toUtf8()));
  // Written over a chapter that exists: its text is the newest version of
  // the chapter first, the one history the writer restores from.
  const QByteArray old = readAt(written.path);
  // Just the text changes. The chapter number in g stays, so the second write lands on the same
  // path.
  g.text = QStringLiteral("重写的第三章");
  ASSERT_EQ(runTask(cw.writeChapterFile(g)).path, written.path);
  const QString key = QStringLiteral("章节内容/第3章.md");
  const auto versions = w.manuscript.versions->list(key, w.root);
  ASSERT_EQ(versions.size(), 1);
  EXPECT_EQ(versions[0].summary, QStringLiteral("AI 续写覆盖前"));
  EXPECT_EQ(w.manuscript.versions->readVersion(key, w.root, versions[0].id), QString::fromUtf8(old));
  EXPECT_FALSE(QDir(w.root + QStringLiteral("/.pendraleth/snapshots")).exists());

  // A reply of only reasoning writes nothing and says so.
  w.model.set({200, {}, {QStringLiteral("想了很久")}});
  statuses.clear();
  EXPECT_EQ(runTask(runChapterFallback(cw, {}, [&](const FallbackStatus& s) { statuses << s; })), QString());
  ASSERT_EQ(statuses.size(), 1);
  EXPECT_EQ(statuses[0].kind, QStringLiteral("error"));
  // Chapter 4 is where the text would have gone, since chapters 1 to 3 exist by now.
  EXPECT_FALSE(QFileInfo::exists(w.root + QStringLiteral("/章节内容/第4章.md")));
}
