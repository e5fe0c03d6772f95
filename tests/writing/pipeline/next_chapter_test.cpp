// The deterministic next chapter: which number it takes in a novel whose
// scaffold left empty chapters, how it fills such a chapter (its heading
// kept as a version first), the canon library in its prompt, and the
// context budget taken from the model in use.
#include "pipeline_fixture.h"

#include "projects/store/collection_store.h"
#include "writing/pipeline/canon_store.h"
#include "writing/pipeline/chapter_writer.h"
#include "writing/pipeline/pipeline_records.h"

using namespace pnd;
using namespace pnd::test;

TEST(ChapterContextBudget, WindowLessReplyAndReserveWithinItsBounds) {
  struct Case {
    std::optional<int64_t> window;
    std::optional<int64_t> maxOutput;
    int64_t budget;
  };
  const std::vector<Case> cases{
      {8192, std::nullopt, 4000},       // 8192 − 4096 − 1229 is below the floor
      {1000000, std::nullopt, 200000},  // far above the ceiling
      {std::nullopt, std::nullopt, 8000},
      {0, 8192, 8000},
      {65536, 8192, 65536 - 8192 - 9830},
      {100000, 512, 100000 - 1024 - 15000},    // a reply below 1024 counts 1024
      {100000, 200000, 4000},                  // a reply above the window counts the window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.value_or(-1)) + " / " + std::to_string(c.maxOutput.value_or(-1)));
    EXPECT_EQ(ContextBudget::fromWindow(c.window, c.maxOutput).tokens, c.budget);
  }
  // From the catalogue: its window and its reply; a model it does not hold
  // and no model at all have no window.
  EXPECT_EQ(ContextBudget::forModel(QStringLiteral("deepseek-chat")).tokens, 65536 - 8192 - 9830);
  EXPECT_EQ(ContextBudget::forModel(QStringLiteral("test-model")).tokens, 8000);
  EXPECT_EQ(ContextBudget::forModel(QString()).tokens, 8000);
}

namespace {

class NextChapterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(w.model.started); }
  ChapterWriter nextWriter(CanonLookup canon = {}) {
    ChapterWriterDeps deps;
    deps.client = [this] { return w.clients->resolveActiveClient(); };
    deps.land = w.manuscript.land();
    deps.canon = std::move(canon);
    return ChapterWriter(deps, w.root, kPipelineProject);
  }
  QString chapterAt(const QString& name) const { return w.root + QStringLiteral("/章节内容/") + name; }
  // The system message of the last chapter request.
  QString sentSystem() const {
    const auto sent = Json::parse(w.model.fake.requests().back().body);
    return fromStd(sent["messages"][0]["content"]);
  }
  PipelineWorld w;
};

}  // namespace

TEST_F(NextChapterTest, TheNextChapterFollowsTheLastOneWithText) {
  struct Case {
    const char* what;
    QList<QPair<QString, QByteArray>> files;  // besides 第1章.md with its text
    int next;
  };
  const std::vector<Case> cases{
      {"the scaffold's empty chapters after the first",
       {{QStringLiteral("第2章.md"), "# 第2章\n\n"}, {QStringLiteral("第3章.md"), "# 第3章\n\n"}}, 2},
      {"a gap before a chapter with text", {{QStringLiteral("第3章.md"), "# 第3章\n\n第三章正文"}}, 4},
      {"an empty file and a heading with a title",
       {{QStringLiteral("第2章.md"), "第二章正文"}, {QStringLiteral("第3章.md"), ""},
        {QStringLiteral("第4章.md"), "## 第4章 风起\n \n"}},
       3},
      {"no other chapter", {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(w.root + QStringLiteral("/章节内容")).removeRecursively();
    writeAt(chapterAt(QStringLiteral("第1章.md")), "# 第1章\n\n正文");
    for (const auto& [name, text] : c.files) writeAt(chapterAt(name), text);
    EXPECT_EQ(nextWriter().nextChapterNumber(), c.next);
  }
  QDir(w.root + QStringLiteral("/章节内容")).removeRecursively();
  EXPECT_EQ(nextWriter().nextChapterNumber(), 1);
  writeAt(chapterAt(QStringLiteral("第1章.md")), "# 第1章\n");
  EXPECT_EQ(nextWriter().nextChapterNumber(), 1);
}

TEST_F(NextChapterTest, AnEmptyScaffoldChapterIsFilledAndItsHeadingKeptAsAVersion) {
  writeAt(chapterAt(QStringLiteral("第2章.md")), "# 第2章\n\n");
  writeAt(chapterAt(QStringLiteral("第3章.md")), "# 第3章\n\n");
  const QString body = QStringLiteral("# 第2章 来客\n\n门外的人摘下斗笠。");
  w.model.set({200, {body}});
  ChapterWriter cw = nextWriter();
  QStringList streamed;
  const GeneratedChapter g = runTask(cw.generate(std::nullopt, [&](const QString& piece) { streamed << piece; }));
  EXPECT_EQ(g.number, 2);
  EXPECT_EQ(streamed.join(QString()), body);
  EXPECT_TRUE(sentSystem().contains(QStringLiteral("只输出【第2章】的正文")));
  const WrittenChapter written = runTask(cw.writeChapterFile(g));
  EXPECT_EQ(written.path, chapterAt(QStringLiteral("第2章.md")));
  EXPECT_EQ(QString::fromUtf8(readAt(written.path)), body);
  EXPECT_FALSE(QFileInfo::exists(chapterAt(QStringLiteral("第4章.md"))));
  EXPECT_EQ(readAt(chapterAt(QStringLiteral("第3章.md"))), QByteArray("# 第3章\n\n"));
  const QString key = QStringLiteral("章节内容/第2章.md");
  const auto versions = w.manuscript.versions->list(key, w.root);
  ASSERT_EQ(versions.size(), 1);
  EXPECT_EQ(w.manuscript.versions->readVersion(key, w.root, versions[0].id), QStringLiteral("# 第2章\n\n"));
  // The next one is 第3章, the scaffold's other empty chapter.
  EXPECT_EQ(cw.nextChapterNumber(), 3);
}

TEST_F(NextChapterTest, TheNovelsCanonEntriesReachTheChapterPrompt) {
  CollectionStore& collections = w.world.s().collections;
  auto entry = [](const char* project, const char* type, const char* name, const char* description) {
    return Json{{"id", std::string(name)}, {"projectId", project},      {"type", type},
                {"name", name},            {"description", description}, {"createdAt", "2026-01-01T00:00:00Z"},
                {"updatedAt", "2026-01-01T00:00:00Z"}};
  };
  const std::string mine = toStd(kPipelineProject);
  ASSERT_TRUE(runTask(collections.put(QStringLiteral("characters"), QStringLiteral("林照"),
                                      entry(mine.c_str(), "character", "林照", "使旧剑的少年")))
                  .isSuccess());
  ASSERT_TRUE(runTask(collections.put(QStringLiteral("locations"), QStringLiteral("雪岭"),
                                      entry(mine.c_str(), "location", "雪岭", "终年积雪的山口")))
                  .isSuccess());
  ASSERT_TRUE(runTask(collections.put(QStringLiteral("plot_nodes"), QStringLiteral("夜袭"),
                                      entry(mine.c_str(), "plotNode", "夜袭", "马队在雪夜围住客栈")))
                  .isSuccess());
  ASSERT_TRUE(runTask(collections.put(QStringLiteral("characters"), QStringLiteral("旁人"),
                                      entry("another-novel", "character", "旁人", "别的书里的人")))
                  .isSuccess());
  CanonStore canon(&collections);
  w.model.set({200, {QStringLiteral("# 第2章 夜袭\n\n马蹄声近了。")}});
  ChapterWriter cw = nextWriter(canon.lookup());
  runTask(cw.generate(std::nullopt));
  const QString system = sentSystem();
  EXPECT_TRUE(system.contains(QStringLiteral("## 人物\n- 林照：使旧剑的少年\n## 地点\n- 雪岭：终年积雪的山口\n## 情节\n- 夜袭：马队在雪夜围住客栈")))
      << system.toStdString();
  EXPECT_FALSE(system.contains(QStringLiteral("旁人")));

  // An entry that cannot be read leaves the whole library out; the chapter
  // is still asked for.
  ASSERT_TRUE(runTask(collections.put(QStringLiteral("lore_entries"), QStringLiteral("坏"),
                                      Json{{"id", "坏"}, {"projectId", mine}, {"name", "坏"}}))
                  .isSuccess());
  EXPECT_THROW(canon.entriesForNow(kPipelineProject), PipelineFormatError);
  runTask(cw.generate(std::nullopt));
  EXPECT_FALSE(sentSystem().contains(QStringLiteral("林照")));
}

TEST_F(NextChapterTest, TheBudgetIsTheWindowOfTheModelInUse) {
  // 人物库 of 9,000 estimated tokens: cut within the 8,000 of a model the
  // catalogue does not know, whole within the window of one it does.
  writeAt(w.root + QStringLiteral("/小说资料/人物库.md"), QString(6000, u'人').toUtf8());
  struct Case {
    QString modelId;
    bool whole;
  };
  for (const Case& c : {Case{QStringLiteral("test-model"), false}, Case{QStringLiteral("deepseek-chat"), true}}) {
    SCOPED_TRACE(c.modelId.toStdString());
    EndpointConfig e = *w.clients->endpointById(QStringLiteral("custom-1"));
    e.modelId = c.modelId;
    w.clients->upsert(e);
    w.model.set({200, {QStringLiteral("# 第2章\n\n正文")}});
    ChapterWriter cw = nextWriter();
    runTask(cw.generate(std::nullopt));
    EXPECT_EQ(sentSystem().contains(QString(6000, u'人')), c.whole);
    EXPECT_TRUE(sentSystem().contains(QString(5000, u'人')));
  }
}
