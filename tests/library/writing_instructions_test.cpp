// The creation dashboard's services: the state line of each asset card,
// the instruction prompt with the book's materials and progress, the
// parsing of the model's answer, and a real request to the loopback model
// server (replies with and without bullets, empty, 10,000 lines, no model).
#include "ai/ai_exception.h"
#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"
#include "library/creation_dashboard.h"

#include "fake_model_server.h"
#include "qt_wait.h"
#include "store_world.h"
#include "temp_home.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::FakeReply;
using pnd::test::FakeRequest;

// The table checks how a model's free-form answer becomes a list. Bullets and numbers with several
// kinds of punctuation are stripped, bold marks go, and five items at most come back, so the seven
// numbered lines stop at 五. A line ending in a colon is dropped as a lead-in when other lines
// follow, yet the third case keeps it because it is the whole answer. An unmarked line is no
// error: `-紧贴的不是列表` has no space after the dash and so stays as it is, dash included.
TEST(InstructionLines, BulletsNumbersHeadingsAndWholeAnswers) {
  const struct {
    QString answer;
    QStringList expected;
  } cases[] = {
      {QStringLiteral("以下是5条指令：\n- **帮我写世界观**\n- **帮我写人物**\n- **帮我写大纲**\n- **帮我写细纲**\n- **帮我写第1章**"),
       {"帮我写世界观", "帮我写人物", "帮我写大纲", "帮我写细纲", "帮我写第1章"}},
      {QStringLiteral("1. 一\r\n2. 二\n3、三\n4) 四\n5. 五\n6. 六\n7. 七"), {"一", "二", "三", "四", "五"}},
      {QStringLiteral("这本书现在最缺的是一条主线，先把冲突定下来："), {"这本书现在最缺的是一条主线，先把冲突定下来："}},
      {QStringLiteral("  \n\n "), {}},
      {QString(), {}},
      {QStringLiteral("没有任何列表符号的一句话"), {"没有任何列表符号的一句话"}},
      {QStringLiteral("* 星号开头\n• 圆点开头\n-紧贴的不是列表"), {"星号开头", "圆点开头", "-紧贴的不是列表"}},
      {QStringLiteral("要点：\n\n- 第一条：带冒号也留下"), {"第一条：带冒号也留下"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInstructionLines(c.answer), c.expected) << c.answer.toStdString();

  // Ten thousand lines: the first five, quickly and without a crash.
  QStringList many;
  for (int i = 0; i < 10000; ++i) many << QStringLiteral("- 指令%1").arg(i);
  EXPECT_EQ(parseInstructionLines(many.join(u'\n')), (QStringList{"指令0", "指令1", "指令2", "指令3", "指令4"}));
}

// The steps build on one folder, so their order matters: each later check counts the files written
// before it.
TEST(InstructionPrompt, MaterialsProgressAndTheirLimits) {
  test::TempHome home;
  const QString root = home.documents() + QStringLiteral("/书");
  test::writeAt(root + QStringLiteral("/小说资料/世界观.md"), "  雾城的规则  ");
  test::writeAt(root + QStringLiteral("/小说资料/空的.md"), "   ");
  // The chapter is there before the materials are read, so the exact comparison below proves two
  // things at once: chapter text stays out, and the file holding only spaces leaves no heading
  // behind.
  test::writeAt(root + QStringLiteral("/章节内容/第1章.md"), "正文不该发出去");
  EXPECT_EQ(instructionMaterialsText(root), QStringLiteral("===== 小说资料/世界观.md =====\n雾城的规则"));

  // Blank arguments count as missing ones. A title of spaces falls back to 《这本书》, and a progress
  // of spaces drops the whole progress section, heading included.
  const QString noProgress = buildInstructionPrompt(QStringLiteral("资料"), QStringLiteral("  "), QStringLiteral("  "));
  EXPECT_TRUE(noProgress.startsWith(QStringLiteral("我在用 Pendraleth 写小说《这本书》。\n\n下面是我现有的小说资料（只有设定，没有正文）：\n---\n资料\n---\n\n\n请按")));
  EXPECT_FALSE(noProgress.contains(QStringLiteral("我的写作进度")));
  EXPECT_TRUE(noProgress.endsWith(QStringLiteral("5. 全部用中文。")));
  EXPECT_TRUE(buildInstructionPrompt(QStringLiteral("资料"), QStringLiteral("· 全书 1 章"), QStringLiteral("长夜"))
                  .contains(QStringLiteral("---\n\n我的写作进度（按章节文件统计，**只有章节名与字数，没有正文**）：\n· 全书 1 章\n\n\n请按")));

  // Natural order (第2章 before 第10章), the first chapter at most 1,000 words.
  test::writeAt(root + QStringLiteral("/章节内容/第1章.md"), QByteArray(1200, 'a').replace("a", "字"));
  // 第1章 now holds 1,200 characters and counts as finished, which leaves two short chapters to
  // choose from. Plain string order would put 第10章 before 第2章 and name the wrong one as being
  // written.
  test::writeAt(root + QStringLiteral("/章节内容/第10章.md"), "十");
  test::writeAt(root + QStringLiteral("/章节内容/第2章.md"), "二二");
  const QString progress = instructionProgressText(root);
  EXPECT_TRUE(progress.startsWith(QStringLiteral("· 全书 3 章，合计 ")));
  EXPECT_TRUE(progress.contains(QStringLiteral("· 正在写：第2章（2 字，还没写完）\n· 每章字数（从早到晚）：\n  第1章：")));
  EXPECT_TRUE(progress.endsWith(QStringLiteral("  第2章：2 字\n  第10章：1 字")));
  // These twenty files bring the book to 23 chapters. The list then keeps the last twenty, so it
  // begins at 第11章 and its heading changes from all chapters to the latest 20.
  for (int i = 11; i <= 30; ++i) test::writeAt(root + QStringLiteral("/章节内容/第%1章.md").arg(i), "x");
  EXPECT_TRUE(instructionProgressText(root).contains(QStringLiteral("· 最近 20 章的字数（从早到晚）：\n  第11章：")));

  // Materials are cut at 12,000 characters with the note.
  test::writeAt(root + QStringLiteral("/小说资料/长.md"), QString(13000, u'长').toUtf8());
  const QString cut = instructionMaterialsText(root);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("\n\n（资料太长，已截断）")));
  // The limit holds for the joined text, with headings and the earlier 世界观.md counted in, and the
  // note comes on top of it.
  EXPECT_EQ(cut.size(), 12000 + QStringLiteral("\n\n（资料太长，已截断）").size());
}

TEST(AssetCards, StateLinesFromTheFileStates) {
  CreationAssetsSnapshot s;
  // The snapshot is still empty here. The chapter card then points to the chapter folder, while
  // another asset's card promises to create its file on opening.
  EXPECT_EQ(assetCardStatus(s, ProjectAssetType::firstChapter).text, QStringLiteral("还没有章节，去「章节内容」新建一个"));
  EXPECT_EQ(assetCardStatus(s, ProjectAssetType::outline).text, QStringLiteral("还没这个文件，点开会自动建"));
  // A known file with a count of 0 is a different state from one with no entry: it exists but is
  // empty, so `hasContent` stays false.
  s.fileStates.insert(static_cast<int>(ProjectAssetType::outline), AssetFileState{true, 0});
  s.fileStates.insert(static_cast<int>(ProjectAssetType::worldRules), AssetFileState{true, 812});
  EXPECT_EQ(assetCardStatus(s, ProjectAssetType::outline).text, QStringLiteral("还是空的，点开就能写"));
  EXPECT_FALSE(assetCardStatus(s, ProjectAssetType::outline).hasContent);
  EXPECT_EQ(assetCardStatus(s, ProjectAssetType::worldRules).text, QStringLiteral("已有内容 · 812 字"));
  EXPECT_TRUE(assetCardStatus(s, ProjectAssetType::worldRules).hasContent);
  // A last chapter without a file state reads as not yet written. The count added next turns the
  // same card into the unfinished line with its 340 characters.
  s.lastChapter = LastChapterRef{QStringLiteral("第7章.md"), QStringLiteral("章节内容/第7章.md"), 7};
  EXPECT_EQ(assetCardStatus(s, ProjectAssetType::firstChapter).text, QStringLiteral("还没写，点开就能写"));
  s.fileStates.insert(static_cast<int>(ProjectAssetType::firstChapter), AssetFileState{true, 340});
  EXPECT_EQ(assetCardStatus(s, ProjectAssetType::firstChapter).text, QStringLiteral("最近未完成：340 字"));
}

namespace {

// Runs the instruction service through the real client against a loopback server, over a novel
// with one material and one chapter. A test sets the server's handler first, then calls `run`,
// then looks at the requests the server kept.
class InstructionRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeAt(root + QStringLiteral("/小说资料/世界观.md"), "雾城");
    test::writeAt(root + QStringLiteral("/章节内容/第1章.md"), "不许发出去的正文");
  }
  // Streams `answer`; an empty answer streams nothing and answers the
  // client's whole-reply retry with empty content too.
  void answerWith(const QString& answer) {
    server.setHandler([answer](const FakeRequest& r) {
      if (!r.json().contains("stream"))
        return FakeReply::json(200, Json{{"choices", Json::array({Json{{"message", Json{{"content", toStd(answer)}}}, {"finish_reason", "stop"}}})}}.dump().c_str());
      QList<QByteArray> events;
      if (!answer.isEmpty()) events << test::contentDelta(answer);
      events << "data: [DONE]\n\n";
      return FakeReply::sse(events);
    });
  }
  // `official`: the maker's channel (the loopback server standing in for its
  // relay), whose requests carry their purpose in a header.
  std::shared_ptr<LlmClient> client(bool official = false) {
    EndpointConfig c;
    c.id = official ? kOfficialChannelId : QStringLiteral("custom-1");
    c.name = QStringLiteral("本地模型");
    c.baseUrl = server.baseUrl() + QStringLiteral("/v1");
    c.apiKey = QStringLiteral("sk-test-key-123");
    c.modelId = QStringLiteral("test-model");
    auto access = std::make_shared<ModelAccess>();
    access->credentials.loopbackMakerHostsAllowed = official;
    return OpenAiCompatibleClient::create(c, access, &http);
  }
  // The provider lambda holds its own copy of the shared pointer, so the client lives as long as
  // the service that asks for it.
  WritingInstructionService service(std::shared_ptr<LlmClient> shared = {}) {
    if (!shared) shared = client();
    return WritingInstructionService([shared] { return shared; });
  }
  // Gives back the value and the exception side by side, so a test can check a failure as plain
  // data. A null pointer means that `generate` returned normally.
  std::pair<QStringList, std::exception_ptr> run(const WritingInstructionService& s) {
    QStringList value;
    std::exception_ptr error;
    // The captures live in the lambda object and not in the coroutine's frame, so `body` has to
    // stay alive until the task has finished.
    auto body = [&]() -> QCoro::Task<void> {
      try {
        value = co_await s.generate(root, QStringLiteral("长夜"));
      } catch (...) {
        error = std::current_exception();
      }
    };
    test::runTask(body());
    return {value, error};
  }
  // Rethrows the stored exception to sort it by type. The pointer must not be null, since
  // rethrowing a null one is undefined.
  static QString failureText(const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const InstructionStateError& s) {
      return s.message();
    } catch (const NoInstructionModelError&) {
      return QStringLiteral("no model");
    } catch (const AIException& a) {
      return a.message();
    } catch (...) {
    }
    return QStringLiteral("?");
  }

  // Members are built in the order they are declared: `root` is computed from `home`, so `home`
  // has to come first.
  test::TempHome home;
  QString root = home.documents() + QStringLiteral("/长夜");
  test::FakeModelServer server;
  QNetworkAccessManager http;
};

}  // namespace

TEST_F(InstructionRequests, TheRequestCarriesMaterialsAndProgressButNoChapterText) {
  // The reply holds a thinking block and a lead-in line before its two bullets; neither may reach
  // the result.
  answerWith(QStringLiteral("<think>先想想</think>以下是指令：\n- 帮我补全雾城的规则\n- 帮我写第2章"));
  const auto [instructions, error] = run(service());
  ASSERT_FALSE(error) << failureText(error).toStdString();
  EXPECT_EQ(instructions, (QStringList{"帮我补全雾城的规则", "帮我写第2章"}));
  // A single request shows that the streamed answer was enough and the client's whole-reply retry
  // did not run.
  ASSERT_EQ(server.requests().size(), 1);
  const Json body = server.requests()[0].json();
  EXPECT_EQ(body["max_tokens"], 1024);
  const QString system = fromStd(body["messages"][0]["content"].get<std::string>());
  const QString user = fromStd(body["messages"][1]["content"].get<std::string>());
  EXPECT_EQ(system, QStringLiteral("你是一位资深网文责编，擅长把\"现在该写什么\"拆成能直接执行的创作指令。"));
  // The materials go out with their text, but the chapter shows up just as a number in the
  // progress.
  EXPECT_TRUE(user.contains(QStringLiteral("===== 小说资料/世界观.md =====\n雾城")));
  EXPECT_TRUE(user.contains(QStringLiteral("· 全书 1 章")));
  EXPECT_FALSE(user.contains(QStringLiteral("不许发出去的正文")));
}

TEST_F(InstructionRequests, UnusableRepliesAndAMissingModelFailWithTheirMessages) {
  answerWith(QString());
  // Neither the stream nor the retry yields text here, and the service turns that into its own
  // message instead of an empty list.
  auto [none, empty] = run(service());
  EXPECT_EQ(failureText(empty), QStringLiteral("模型没有给出可用的指令，请再试一次。"));

  QStringList many;
  for (int i = 0; i < 10000; ++i) many << QStringLiteral("%1. 第%1条").arg(i + 1);
  answerWith(many.join(u'\n'));
  auto [five, fine] = run(service());
  EXPECT_FALSE(fine);
  EXPECT_EQ(five.size(), 5);

  // A provider that returns no client is the case of no model being set up.
  WritingInstructionService noModel([] { return std::shared_ptr<LlmClient>(); });
  EXPECT_EQ(failureText(run(noModel).second), QStringLiteral("no model"));
}

// The client is shared with the chat: a request started on it while the
// instructions stream carries its own purpose, and the instructions theirs.
TEST_F(InstructionRequests, ARequestStartedMeanwhileKeepsItsOwnPurpose) {
  server.setHandler([](const FakeRequest& r) {
    // The body tells the two callers apart: the instructions ask for a stream, the chat request
    // for a whole reply.
    if (!r.json().contains("stream"))
      return FakeReply::json(200, R"({"choices":[{"message":{"content":"好"},"finish_reason":"stop"}]})");
    FakeReply reply;
    reply.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}, {"Connection", "close"}});
    reply.chunk(test::contentDelta(QStringLiteral("- 帮我写第2章\n")));
    // The reply stops here until `release()`, after one bullet has gone out, which keeps the
    // instruction request open for as long as the test needs.
    reply.hold();
    reply.chunk("data: [DONE]\n\n");
    reply.endChunks().close();
    return reply;
  });
  const std::shared_ptr<LlmClient> shared = client(true);
  const WritingInstructionService s = service(shared);
  QStringList instructions;
  bool done = false;
  auto generating = [&]() -> QCoro::Task<void> {
    instructions = co_await s.generate(root, QStringLiteral("长夜"));
    done = true;
  };
  // A QCoro task starts running when it is created, so the instruction request is already on its
  // way before anything waits for the task.
  QCoro::Task<void> running = generating();
  // Waiting for the held reply makes the overlap certain. Without it the chat request below could
  // go out first, and the test would prove nothing about two requests at once.
  ASSERT_TRUE(test::waitUntil([&] { return server.held() == 1; }));
  EXPECT_EQ(test::runTask(shared->text(64, {ChatMessage::user(QStringLiteral("你好"))}, 0.7)), QStringLiteral("好"));
  server.release();
  test::runTask(std::move(running));
  ASSERT_TRUE(done);
  EXPECT_EQ(instructions, QStringList{QStringLiteral("帮我写第2章")});
  ASSERT_EQ(server.requests().size(), 2);
  // The purpose is matched to the kind of request and not to its place in the list, so the check
  // does not depend on arrival order.
  for (const FakeRequest& r : server.requests())
    EXPECT_EQ(r.header("x-pendraleth-purpose"), r.json().contains("stream") ? QByteArray("ai_instruction") : QByteArray("chat"));
}
