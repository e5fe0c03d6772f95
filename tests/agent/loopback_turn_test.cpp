// Agent turns against a model server on the loopback interface: the real
// OpenAI-compatible client streaming over TCP.
#include "agent/file_tools.h"
#include "agent_fixture.h"
#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"
#include "core/paths.h"
#include "fake_model_server.h"
#include "store_world.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

QByteArray finish(const char* reason) { return dataLine(choiceDelta(Json::object(), reason)); }

class LoopbackTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    access->limits.head = 5000ms;
    access->limits.idle = 5000ms;
    access->credentials.loopbackMakerHostsAllowed = true;
    novel = world.makeNovel(QStringLiteral("雨夜"), QStringLiteral("p-1"), {QStringLiteral("第1章.md")});
    writeAt(novel + QStringLiteral("/小说资料/人物库.md"), QStringLiteral("# 人物库\n\n林舟：剑客。\n").toUtf8());
    EndpointConfig c;
    c.id = QStringLiteral("custom-1");
    c.name = QStringLiteral("本地模型");
    c.baseUrl = server.baseUrl() + QStringLiteral("/v1");
    c.apiKey = QStringLiteral("sk-test-key-123");
    c.protocol = Protocol::openai;
    c.modelId = QStringLiteral("test-model");
    client = OpenAiCompatibleClient::create(c, access, &http);

    box->projectRoot = novel;
    registerProjectFileTools(*box);
    box->pendingContentFor = [this](QString rel) -> std::optional<QString> {
      if (auto e = world.s().pendingEdits.findEdit(novel, rel)) return e->after;
      return std::nullopt;
    };
    PendingEditsStore* store = &world.s().pendingEdits;
    const QString root = novel;
    box->stagePendingEdit = [store, root](QString rel, QString after) -> QCoro::Task<bool> {
      const QString before = readUtf8File(root + u'/' + rel).value_or(QString());
      auto r = co_await store->add(root, rel, before, after);
      co_return r.isSuccess();
    };
  }
  std::shared_ptr<AgentRunner> runner() {
    auto r = AgentRunner::create(client, box);
    r->journal = AgentRunJournal::forProject(novel);
    r->statusCallback = [this](const AgentStatusEvent& e) {
      statuses << e;
      times << clock.elapsed();
    };
    clock.start();
    return r;
  }

  StoreWorld world;
  QString novel;
  std::shared_ptr<ModelAccess> access = std::make_shared<ModelAccess>();
  FakeModelServer server;
  QNetworkAccessManager http;
  std::shared_ptr<LlmClient> client;
  std::shared_ptr<AgentToolbox> box = std::make_shared<AgentToolbox>();
  QList<AgentStatusEvent> statuses;
  QList<qint64> times;
  QElapsedTimer clock;
};

TEST_F(LoopbackTurn, ReadsTwoFilesStagesOneEditAndJournalsAVerifiableChain) {
  server.enqueue(FakeReply::sse({dataLine(choiceDelta(Json{{"reasoning_content", "先看人物和第一章"}})),
                                 toolCallDelta(0, "c1", "file_read", QStringLiteral(R"({"path":"小说资料/人物库.md"})")),
                                 toolCallDelta(1, "c2", "file_read", QStringLiteral(R"({"path":"章节内容/第1章.md"})")),
                                 finish("tool_calls"), "data: [DONE]\n\n"}));
  server.enqueue(FakeReply::sse({toolCallDelta(0, "c3", "file_edit",
                                           QStringLiteral(R"({"path":"小说资料/人物库.md","old_string":"剑客","new_string":"落魄剑客"})")),
                                 finish("tool_calls"), "data: [DONE]\n\n"}));
  QList<QByteArray> answer;
  for (const QString& piece : {QStringLiteral("已经准备好"), QStringLiteral("人物库的改动，"), QStringLiteral("等你确认。")})
    answer << contentDelta(piece);
  answer << finish("stop") << "data: [DONE]\n\n";
  server.enqueue(FakeReply::sse(answer, 200, 60));

  auto r = runner();
  auto [res, error] = attempt(r->run({}, QStringLiteral("系统"), QStringLiteral("把林舟改成落魄剑客")));
  ASSERT_FALSE(error) << errorText(error).toStdString();
  EXPECT_EQ(res->text, QStringLiteral("已经准备好人物库的改动，等你确认。"));

  // The timeline, without the streamed refreshes (their number follows the clock).
  QStringList timeline;
  for (const auto& s : statuses)
    if (s.kind != AgentStatusKind::stream && s.kind != AgentStatusKind::stream_thinking)
      timeline << valueName(s.kind) + u' ' + s.text;
  EXPECT_EQ(timeline, (QStringList{
                          QStringLiteral("running 正在把上下文发给模型…"),
                          QStringLiteral("thinking 先看人物和第一章"),
                          QStringLiteral("running 正在执行 读取 小说资料/人物库.md"),
                          QStringLiteral("running 正在执行 读取 章节内容/第1章.md"),
                          QStringLiteral("tool 读取 小说资料/人物库.md"),
                          QStringLiteral("tool 读取 章节内容/第1章.md"),
                          QStringLiteral("running 正在把上下文发给模型…"),
                          QStringLiteral("running 正在执行 修改 小说资料/人物库.md"),
                          QStringLiteral("tool 待确认修改 小说资料/人物库.md"),
                          QStringLiteral("running 正在把上下文发给模型…"),
                          QStringLiteral("thinking 已经准备好人物库的改动，等你确认。"),
                          QStringLiteral("final 已经准备好人物库的改动，等你确认。"),
                      }));
  // The edit waits for the writer; the disk is unchanged.
  const auto edit = world.s().pendingEdits.findEdit(novel, QStringLiteral("小说资料/人物库.md"));
  ASSERT_TRUE(edit);
  EXPECT_TRUE(edit->after.contains(QStringLiteral("落魄剑客")));
  EXPECT_EQ(readAt(novel + QStringLiteral("/小说资料/人物库.md")), QStringLiteral("# 人物库\n\n林舟：剑客。\n").toUtf8());

  const QString file = AgentRunJournal::forProject(novel).eventsFile(r->runId());
  EXPECT_EQ(eventTypes(file), (QStringList{"run_start", "tool_call", "tool_call", "tool_call", "run_end"}));
  EXPECT_TRUE(chainVerifies(file));
  const QList<Json> lines = journalLines(file);
  EXPECT_EQ(lines[3]["payload"], (Json{{"tool", "file_edit"}, {"isError", false}, {"display", "待确认修改 小说资料/人物库.md"}}));
  EXPECT_EQ(lines[4]["payload"], (Json{{"iterations", 3}, {"finalTextLength", 17}}));

  // The streamed refreshes of the answer: at most one per 150 ms, each the whole text so far.
  QList<qint64> streamedAt;
  for (int i = 0; i < statuses.size(); ++i)
    if (statuses[i].kind == AgentStatusKind::stream) streamedAt << times[i];
  ASSERT_FALSE(streamedAt.isEmpty());
  for (int i = 1; i < streamedAt.size(); ++i) EXPECT_GE(streamedAt[i] - streamedAt[i - 1], 149);
  // The tools went to the model with every request.
  EXPECT_EQ(server.requests().size(), 3);
  EXPECT_EQ(server.requests()[0].json()["tools"][0]["function"]["name"], "file_read");
}

TEST_F(LoopbackTurn, StopWhileTheModelStreamsEndsTheTurnAtOnce) {
  FakeReply r;
  r.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  r.chunk(contentDelta(QStringLiteral("开头"))).pause(60000);  // then silence
  server.enqueue(r);
  auto run = runner();
  run->statusCallback = [this, run](const AgentStatusEvent& e) {
    statuses << e;
    if (e.kind == AgentStatusKind::stream) QTimer::singleShot(0, [run] { run->cancel(); });
  };
  QElapsedTimer t;
  t.start();
  auto [res, error] = attempt(run->run({}, QStringLiteral("系统"), QStringLiteral("写")));
  ASSERT_FALSE(error) << errorText(error).toStdString();
  EXPECT_LT(t.elapsed(), 30000);  // not the silence, nor the idle limit
  EXPECT_TRUE(res->text.isEmpty());
  const QString file = AgentRunJournal::forProject(novel).eventsFile(run->runId());
  EXPECT_EQ(eventTypes(file), (QStringList{"run_start", "cancelled_by_user", "run_end"}));
  EXPECT_TRUE(chainVerifies(file));
}

}  // namespace
