// Prompts, the file map, skill routing, experience notes, the normalizer and
// the review queue.
#include "agent/agent_prompts.h"
#include "agent/chat_turn_support.h"
#include "agent/experience_store.h"
#include "agent/reply_normalizer.h"
#include "agent_fixture.h"
#include "skills/skill_registry.h"
#include "store_world.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>

using namespace pnd;
using namespace pnd::test;

namespace {

void touch(const QString& path) { writeAt(path, "x"); }

TEST(FileMap, NextChapterExistingMaterialAndHiddenFolders) {
  TempHome home;
  const QString novel = home.root() + QStringLiteral("/书");
  touch(novel + QStringLiteral("/章节内容/第3章.md"));
  touch(novel + QStringLiteral("/章节内容/第 12 章.md"));
  touch(novel + QStringLiteral("/小说资料/人物库.MD"));
  touch(novel + QStringLiteral("/.pendraleth/秘密.md"));
  touch(novel + QStringLiteral("/.git/x.md"));
  touch(novel + QStringLiteral("/笔记.txt"));
  const QStringList files = listProjectMarkdownFiles(novel);
  EXPECT_EQ(files, (QStringList{"小说资料/人物库.MD", "章节内容/第 12 章.md", "章节内容/第3章.md"}));
  const QString map = buildProjectFileMap(novel, QStringLiteral(" 雨夜 "));
  EXPECT_TRUE(map.startsWith(QStringLiteral("## 这个项目的文件地图（用户说什么 → 你该动哪个文件）\n\n项目：雨夜\n\n")));
  EXPECT_TRUE(map.contains(QStringLiteral("→ **小说资料/人物库.md**（人物库，已有）")));
  EXPECT_TRUE(map.contains(QStringLiteral("→ **小说资料/世界观.md**（世界观，还没写（要新建））")));
  EXPECT_TRUE(map.contains(QStringLiteral("**下一章是 `章节内容/第13章.md`**")));
  EXPECT_FALSE(map.contains(QStringLiteral("秘密")));
  EXPECT_TRUE(map.endsWith(QStringLiteral("5. 不确定文件在不在，先 list_dir 看，别凭记忆猜。")));
  EXPECT_TRUE(buildProjectFileMap(home.root() + QStringLiteral("/空"), {}).contains(QStringLiteral("下一章是 `章节内容/第1章.md`")));
}

TEST(AgentPrompt, PartsInOrder) {
  AgentToolbox box;
  auto log = std::make_shared<ToolLog>();
  for (const char* n : {"file_read", "skill_read_file", "question"}) registerEcho(box, QString::fromLatin1(n), log);
  box.readSkillReference = [](QString, QString) { return std::optional<QString>(); };
  const QString p = buildAgentSystemPrompt(QStringLiteral("额外规矩"), QStringLiteral("文件地图"), QStringLiteral("雨夜"),
                                           box.toolDefinitions(), QDate(2026, 3, 7));
  EXPECT_TRUE(p.startsWith(QStringLiteral("你是一位专业的中文网络小说作家，正在用 Pendraleth 帮用户写《雨夜》。\n今天是 2026-03-07 —— 用户说")));
  const qsizetype tools = p.indexOf(QStringLiteral("## Available Tools\n\n- file_read：读项目内文件"));
  const qsizetype skill = p.indexOf(QStringLiteral("\n- skill_read_file：读取一个写作技能的**附属文件**"));
  const qsizetype flow = p.indexOf(QStringLiteral("\n\n## 工作流程\n\n1. "));
  const qsizetype hard = p.indexOf(QStringLiteral("## 硬性约束"));
  const qsizetype extra = p.indexOf(QStringLiteral("额外规矩\n\n文件地图\n\n"));
  EXPECT_TRUE(tools > 0 && tools < skill && skill < flow && flow < hard && hard < extra) << p.toStdString();
  EXPECT_TRUE(p.endsWith(QStringLiteral("文件地图\n\n")));
  EXPECT_EQ(buildToolSection({}), QStringLiteral("## Available Tools\n\n（这一轮没有可用的工具：直接用文字回答。）"));
}

TEST(ExtraRules, WorkflowSwitchAndAutoApply) {
  EXPECT_TRUE(extraPromptRules(nullptr, false).startsWith(QStringLiteral("## Pendraleth 超级引擎（写作执行规范）")));
  EXPECT_TRUE(extraPromptRules(nullptr, true).contains(QStringLiteral("\n\n## 修改免确认已打开\n")));
  TempHome home;
  SkillRegistry registry;
  runTask(registry.setSkillEnabled(QStringLiteral("flow-super-engine"), false));
  EXPECT_TRUE(extraPromptRules(&registry, false).isEmpty());
  EXPECT_TRUE(extraPromptRules(&registry, true).startsWith(QStringLiteral("## 修改免确认已打开")));
}

TEST(Routing, KeywordSkills) {
  const auto r = routeSkill(QStringLiteral("续写下一章"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, QStringLiteral("smart-continuation"));
  EXPECT_EQ(formatSkillRoute(*r).left(50), QStringLiteral("## Available Skills\n\n- 智能续写 (smart-continuation)\n- 路由得分：1.00").left(50));
  EXPECT_TRUE(formatSkillRoute(*r).contains(QStringLiteral("- 匹配证据：scene:续写, scene:下一章, intent:续写, intent:写")));
  EXPECT_FALSE(routeSkill(QStringLiteral("写")));
  EXPECT_FALSE(routeSkill(QStringLiteral("润色这段")));  // needs a selection
}

TEST(Experience, ReadsMatchingScenesNewestFirst) {
  TempHome home;
  ExperienceStore store(home.root() + QStringLiteral("/pendraleth_data/experience"));
  EXPECT_TRUE(readExperienceRecords(store, QStringLiteral("写")).isEmpty());
  EXPECT_TRUE(QDir(store.folder()).exists());
  writeAt(store.file(),
          "{\"scene\":\"续写\",\"outcome\":\"completed\",\"summary\":\"旧\"}\r\n"
          "{\"scene\":\"续写\",\"outcome\":\"weird\",\"summary\":\"坏\"}\n"
          "not json\r"
          "{\"scene\":\"续写\",\"outcome\":\"miss\",\"summary\":\"新\",\"createdAt\":\"2026-01-01T00:00:00Z\"}\n"
          "{\"scene\":\"续写 \",\"outcome\":\"failed\",\"summary\":\"空格\"}\n"
          "{\"scene\":\"续写\",\"outcome\":\"failed\",\"summary\":\"错时\",\"createdAt\":\"昨天\"}\n");
  const auto records = readExperienceRecords(store, QStringLiteral("续写"));
  ASSERT_EQ(records.size(), 2);
  EXPECT_EQ(records[0].summary, QStringLiteral("新"));
  EXPECT_EQ(records[1].summary, QStringLiteral("旧"));
  const QString prompt = assistantSystemPrompt({}, &store, QStringLiteral("续写"));
  EXPECT_TRUE(prompt.contains(QStringLiteral("\n\n## Reusable Experience\n- 新\n- 旧")));
  EXPECT_TRUE(assistantSystemPrompt(QStringLiteral("项目名称：雨夜\n项目 ID：p1"), nullptr, QStringLiteral("你好"))
                  .startsWith(QStringLiteral("当前项目上下文：\n项目名称：雨夜\n项目 ID：p1\n\n你是一个专业的写作助手")));
  const Json j = records[0].toJson();
  EXPECT_EQ(dumpJson(j), QByteArray(R"({"id":null,"scene":"续写","userMessage":null,"outcome":"miss","summary":"新","nodeChain":[],"createdAt":"2026-01-01T00:00:00.000000Z"})"));
}

// Feeds chunks through the normalizer as a stream.
QList<ReplyStreamEvent> normalize(const QStringList& chunks, std::exception_ptr failure = nullptr) {
  TextStream source([chunks, failure](StreamSink<QString> sink) {
    for (const QString& c : chunks) sink.push(c);
    if (failure) sink.fail(failure);
    else sink.finish();
  });
  ReplyStream s = guardReasoningOnlyOutput(std::make_shared<ReplyNormalizer>(), std::move(source));
  QList<ReplyStreamEvent> out;
  auto body = [&]() -> QCoro::Task<void> {
    while (auto e = co_await s.next()) out << *e;
  };
  runTask(body());
  return out;
}

QStringList describe(const QList<ReplyStreamEvent>& events) {
  QStringList out;
  for (const auto& e : events) {
    if (auto* b = std::get_if<ReplyBlockEvent>(&e))
      out << valueName(b->block.type) + u':' + b->block.text + (b->block.final ? QStringLiteral("!") : QString());
    else if (std::holds_alternative<ReplyDoneEvent>(e))
      out << QStringLiteral("done");
    else
      out << QStringLiteral("error");
  }
  return out;
}

TEST(Normalizer, SplitsTagsAtAnyPosition) {
  struct Case {
    QStringList chunks;
    QStringList events;
  };
  const QString warn = QStringLiteral("warning:") + reasoningOnlyWarning() + u'!';
  const QList<Case> cases{
      {{"<thi", "nk>想法</think>答"}, {"process:想法", "answer:答", "done"}},
      {{"答案<", "b>粗</b>"}, {"answer:答案", "answer:<b>粗</b>", "done"}},
      {{"<think>一二三四五六", "七"}, {"process:一二", "process:三", "process:四五六七!", warn, "done"}},
      {{"<analysis>分析</analysis>结论"}, {"process:分析", "answer:结论", "done"}},
      {{"<think>只想</think>"}, {"process:只想", warn, "done"}},
      {{"前<think>中</th", "ink>后"}, {"answer:前", "process:中", "answer:后", "done"}},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(normalize(c.chunks)), c.events) << c.chunks.join("|").toStdString();
}

TEST(Normalizer, AFailureBecomesAnErrorEvent) {
  const auto events = normalize({QStringLiteral("半")},
                                std::make_exception_ptr(AIException(AIExceptionType::rateLimit, QStringLiteral("太快了"), true)));
  ASSERT_EQ(describe(events), (QStringList{"answer:半", "error"}));
  EXPECT_FALSE(std::get<ReplyErrorEvent>(events.last()).message.isEmpty());
}

TEST(ReviewQueue, SkipsGoneDocumentsAndKeepsBlockedOnes) {
  PendingReviewQueue<QString> q;
  QStringList reviewed;
  bool block = false;
  q.openDocument = [](QString p) -> QCoro::Task<std::optional<QString>> {
    co_return p == u"gone.md" ? std::nullopt : std::optional<QString>(p);
  };
  q.review = [&](QString doc) -> QCoro::Task<ReviewOutcome> {
    if (block) co_return ReviewOutcome::blocked;
    reviewed << doc;
    co_return ReviewOutcome::handled;
  };
  for (const char* p : {"gone.md", "a.md", " ", "a.md", "b.md"}) q.enqueue(QString::fromUtf8(p));
  EXPECT_EQ(q.paths, (QStringList{"gone.md", "a.md", "b.md"}));
  block = true;
  runTask(q.drain());
  EXPECT_EQ(q.paths, (QStringList{"a.md", "b.md"}));
  EXPECT_FALSE(q.running);
  block = false;
  runTask(q.drain());
  EXPECT_EQ(reviewed, (QStringList{"a.md", "b.md"}));
  EXPECT_TRUE(q.paths.isEmpty());
}

TEST(RegisteredProject, ReadsTheProjectsCollection) {
  StoreWorld world;
  const QString folder = world.makeNovel(QStringLiteral("雨夜"), QStringLiteral("p-1"), {});
  Json record = Json::parse(readAt(folder + QStringLiteral("/.pendraleth/project.json")).toStdString());
  (void)runTask(world.s().collections.put(QStringLiteral("projects"), QStringLiteral("p-1"), record));
  const auto found = runTask(findRegisteredProject(&world.s().collections, QStringLiteral("p-1")));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, QStringLiteral("雨夜"));
  EXPECT_FALSE(runTask(findRegisteredProject(&world.s().collections, QStringLiteral("none"))));
}

}  // namespace
