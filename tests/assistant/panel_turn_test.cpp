// Agent turns of the panel against the loopback model server: the real
// client, runner and tools, the real pending-edit store and conversation
// file in a temporary home.
#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"
#include "assistant/assistant_panel_controller.h"
#include "fake_model_server.h"
#include "projects/store/version_history_store.h"
#include "store_world.h"

#include <QNetworkAccessManager>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

FakeReply toolCallReply(const QString& name, const QString& args) {
  return FakeReply::sse({toolCallDelta(0, QStringLiteral("c-") + name, name, args),
                         dataLine(choiceDelta(Json::object(), "tool_calls")), "data: [DONE]\n\n"});
}
FakeReply answerReply(const QString& text) {
  return FakeReply::sse({contentDelta(text), dataLine(choiceDelta(Json::object(), "stop")), "data: [DONE]\n\n"});
}

const QString kChapter = QStringLiteral("章节内容/第1章.md");

class PanelTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    access->limits.head = 5000ms;
    access->limits.idle = 5000ms;
    access->credentials.loopbackMakerHostsAllowed = true;
    novel = world.makeNovel(QStringLiteral("雨夜"), QStringLiteral("p-1"), {QStringLiteral("第1章.md")});
    EndpointConfig c;
    c.id = QStringLiteral("custom-1");
    c.name = QStringLiteral("本地模型");
    c.baseUrl = server.baseUrl() + QStringLiteral("/v1");
    c.apiKey = QStringLiteral("sk-test-key-123");
    c.protocol = Protocol::openai;
    c.modelId = QStringLiteral("test-model");
    AssistantPanelInputs in;
    in.client = OpenAiCompatibleClient::create(c, access, &http);
    in.pendingEdits = &world.s().pendingEdits;
    in.files = world.s().files;
    in.versions = &versions;
    in.conversationStore = &store;
    in.conversationList = &list;
    in.projectId = QStringLiteral("p-1");
    in.projectName = QStringLiteral("雨夜");
    in.projectRoot = novel;
    in.showReviewDialog = [this](PendingEdit edit, QString root) -> QCoro::Task<std::optional<bool>> {
      reviewed << edit;
      if (acceptReviews) {
        auto written = co_await world.s().pendingEdits.writeAcceptedText(root, edit.relativePath, edit.after);
        co_await world.s().pendingEdits.remove(root, edit.relativePath);
        co_return written.isSuccess();
      }
      co_return false;
    };
    panel = std::make_unique<AssistantPanelController>(in, &thread);
    QObject::connect(panel.get(), &AssistantPanelController::toast, [this](const QString& t) { toasts << t; });
    panel->initialize();
  }
  QString chapterPath() const { return novel + u'/' + kChapter; }

  StoreWorld world;
  QString novel;
  std::shared_ptr<ModelAccess> access = std::make_shared<ModelAccess>();
  FakeModelServer server;
  QNetworkAccessManager http;
  VersionHistoryStore versions{world.s().files};
  AiConversationStore store{world.home.appSupport() + QStringLiteral("/ai_conversations.json")};
  ConversationList list;
  AssistantThread thread;
  std::unique_ptr<AssistantPanelController> panel;
  QList<PendingEdit> reviewed;
  bool acceptReviews = true;
  QStringList toasts;
};

}  // namespace

TEST_F(PanelTurn, AnInstructionReadsAChapterStagesAnEditAndTheAcceptedReviewWritesIt) {
  server.enqueue(toolCallReply(QStringLiteral("file_read"), QStringLiteral(R"({"path":"章节内容/第1章.md"})")));
  server.enqueue(toolCallReply(QStringLiteral("file_edit"),
                               QStringLiteral(R"({"path":"章节内容/第1章.md","old_string":"正文","new_string":"雨夜的正文"})")));
  server.enqueue(answerReply(QStringLiteral("改好了，等你确认。")));
  panel->composerText = QStringLiteral("  把第一章改一下  ");
  runTask(panel->sendMessage());

  EXPECT_TRUE(panel->composerText.isEmpty());
  ASSERT_EQ(thread.messages.size(), 2);
  EXPECT_EQ(thread.messages[0].content, QStringLiteral("把第一章改一下"));
  const ThreadMessage& reply = thread.messages[1];
  EXPECT_EQ(reply.content, QStringLiteral("改好了，等你确认。"));
  EXPECT_FALSE(reply.pending);
  EXPECT_EQ(reply.toolExchanges.size(), 2);
  EXPECT_FALSE(thread.running);

  ASSERT_TRUE(waitUntil([&] { return !reviewed.isEmpty() && !thread.reviewQueue.running; }));
  ASSERT_EQ(reviewed.size(), 1);
  EXPECT_EQ(reviewed[0].relativePath, kChapter);
  EXPECT_TRUE(readAt(chapterPath()).contains("雨夜的正文"));
  EXPECT_TRUE(toasts.contains(QStringLiteral("已用 AI 的版本替换「第1章.md」。")));

  // The conversation is in the file, titled by the instruction.
  const LoadedConversations saved = AiConversationStore(store.path()).load();
  ASSERT_EQ(saved.conversations.size(), 1);
  EXPECT_EQ(saved.conversations[0].title, QStringLiteral("把第一章改一下"));
  EXPECT_EQ(saved.conversations[0].messages.size(), 2);
  EXPECT_TRUE(thread.statistics.summaryLine().startsWith(QStringLiteral("1 轮 · 3 步")));
}

TEST_F(PanelTurn, ANewFileWaitsForReviewUnlessConfirmationIsOff) {
  for (const bool autoApply : {false, true}) {
    const QString rel = autoApply ? QStringLiteral("小说资料/直写.md") : QStringLiteral("小说资料/新设定.md");
    acceptReviews = false;
    panel->autoApply = autoApply;
    server.enqueue(toolCallReply(QStringLiteral("file_write"),
                                 QStringLiteral(R"({"path":"%1","content":"新的设定"})").arg(rel)));
    server.enqueue(answerReply(QStringLiteral("写好了")));
    runTask(panel->sendMessage(QStringLiteral("写一份设定")));
    const auto edit = world.s().pendingEdits.findEdit(novel, rel);
    if (autoApply) {
      EXPECT_FALSE(edit);
      EXPECT_EQ(readAt(novel + u'/' + rel), QStringLiteral("新的设定").toUtf8());
    } else {
      ASSERT_TRUE(edit);
      EXPECT_EQ(edit->before, QString());
      EXPECT_EQ(edit->after, QStringLiteral("新的设定"));
      EXPECT_EQ(readAt(novel + u'/' + rel), QByteArray("<missing>"));
    }
  }
}

TEST_F(PanelTurn, LongMessagesAndASendWhileRunning) {
  panel->composerText = QString(50001, u'字');
  runTask(panel->sendMessage());
  EXPECT_EQ(toasts.value(0), QStringLiteral("单条消息最多 5 万字（当前 50,001 字）：请拆成两条发，或用 # 引用要改的章节让它自己去读。"));
  EXPECT_EQ(panel->composerText.size(), 50001);
  EXPECT_TRUE(thread.messages.isEmpty());

  server.enqueue(answerReply(QStringLiteral("收到")));
  panel->composerText = QString(50000, u'字');
  auto first = panel->sendMessage();
  panel->composerText = QStringLiteral("第二条");
  runTask(panel->sendMessage());  // the first turn is still running
  EXPECT_EQ(panel->composerText, QStringLiteral("第二条"));
  runTask(std::move(first));
  ASSERT_EQ(thread.messages.size(), 2);
  EXPECT_EQ(thread.messages[0].content.size(), 50000);
  EXPECT_EQ(thread.messages[1].content, QStringLiteral("收到"));
}

TEST_F(PanelTurn, StopWhileAQuestionWaitsAnswersSkipAndEndsTheTurn) {
  server.enqueue(toolCallReply(QStringLiteral("question"), QStringLiteral(R"({"question":"主角叫什么？","options":["林舟","沈烈"]})")));
  server.enqueue(answerReply(QStringLiteral("不会到这里")));
  auto turn = panel->sendMessage(QStringLiteral("写开头"));
  ASSERT_TRUE(waitUntil([&] { return thread.questionIndex.has_value(); }));
  const int q = *thread.questionIndex;
  EXPECT_EQ(thread.messages[q].options, (QStringList{"林舟", "沈烈"}));
  panel->stopGeneration();
  runTask(std::move(turn));
  EXPECT_TRUE(thread.messages[q].answered);
  EXPECT_EQ(thread.messages[q + 1].content, QStringLiteral("跳过"));
  EXPECT_TRUE(thread.messages[q + 1].isUser);
  EXPECT_FALSE(thread.running);
  EXPECT_FALSE(thread.questionSlot);
  for (const ThreadMessage& m : thread.messages) EXPECT_FALSE(m.content.contains(QStringLiteral("没做完")));
  // A second answer changes nothing.
  const qsizetype n = thread.messages.size();
  panel->answerQuestion(q, QStringLiteral("林舟"));
  EXPECT_EQ(thread.messages.size(), n);
}

TEST_F(PanelTurn, AnAnsweredQuestionGoesBackToTheModelAndTheRestLandsBelow) {
  server.enqueue(toolCallReply(QStringLiteral("question"), QStringLiteral(R"({"question":"主角叫什么？"})")));
  server.enqueue(answerReply(QStringLiteral("就叫林舟。")));
  auto turn = panel->sendMessage(QStringLiteral("写开头"));
  ASSERT_TRUE(waitUntil([&] { return thread.questionIndex.has_value(); }));
  panel->answerQuestion(*thread.questionIndex, QStringLiteral("林舟"));
  runTask(std::move(turn));
  EXPECT_EQ(thread.messages.last().content, QStringLiteral("就叫林舟。"));
  EXPECT_EQ(thread.messages[thread.messages.size() - 2].content, QStringLiteral("林舟"));
  EXPECT_TRUE(server.requests().last().json().dump().find("用户回答：林舟") != std::string::npos);
}

TEST_F(PanelTurn, ALateResultOfAnotherConversationDoesNotLand) {
  FakeReply slow;
  slow.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  slow.chunk(contentDelta(QStringLiteral("旧对话的回答"))).pause(300).chunk(dataLine(choiceDelta(Json::object(), "stop")))
      .chunk("data: [DONE]\n\n");
  server.enqueue(slow);
  auto turn = panel->sendMessage(QStringLiteral("写"));
  // The writer switches to another conversation holding one message.
  thread.activeConversationId = QStringLiteral("conv-other");
  thread.messages = {ThreadMessage::user(QStringLiteral("别的对话")), ThreadMessage{}};
  runTask(std::move(turn));
  EXPECT_EQ(thread.messages[1].content, QString());
  EXPECT_TRUE(thread.messages[1].toolSteps.isEmpty());
}

TEST_F(PanelTurn, AServerFailureEndsInTheReplyAsText) {
  FakeReply cut;
  cut.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  cut.chunk(contentDelta(QStringLiteral("写到一半"))).close();
  const std::pair<const char*, FakeReply> cases[] = {
      {"HTTP 500", FakeReply::json(500, R"({"error":{"message":"boom"}})")},
      {"HTTP 429", FakeReply::json(429, R"({"error":{"message":"slow down"}})")},
      {"disconnect", cut},
  };
  for (const auto& [name, reply] : cases) {
    server.enqueue(reply);
    runTask(panel->sendMessage(QStringLiteral("写")));
    const ThreadMessage& last = thread.messages.last();
    EXPECT_FALSE(last.isUser) << name;
    EXPECT_TRUE(last.content.contains(QStringLiteral("这一步没做完"))) << name << " " << last.content.toStdString();
    EXPECT_FALSE(last.pending) << name;
    EXPECT_FALSE(thread.running) << name;
  }
  // The partial text of the cut stream stays above the divider.
  EXPECT_TRUE(thread.messages.last().content.startsWith(QStringLiteral("写到一半\n\n---\n\n")));
}
