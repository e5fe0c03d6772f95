// The crash log's AI line comes from the started program's model clients:
// "是" while a streamed reply runs, "否" once it ended, "未知" without a
// started program.
#include "app_services.h"
#include "ai/chat_types.h"
#include "ai/llm_client_registry.h"
#include "core/crash_log_store.h"

#include "fake_model_server.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// The AI line of the crash log that carries `message`, or "" when none does.
QString crashAiLineOf(const QString& message) {
  for (const QString& path : CrashLogStore::instance().listLogFiles()) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    if (!text.contains(QStringLiteral("异常消息: ") + message + u'\n')) continue;
    for (const QString& line : text.split(u'\n'))
      if (line.startsWith(QStringLiteral("AI 调用中: "))) return line;
  }
  return {};
}

QString recordAndReadAiLine(const QString& message) {
  recordCrash(QStringLiteral("TestError"), message, QString(), QStringLiteral("zone"));
  return crashAiLineOf(message);
}

// Pulls events off a stream until it ends; counts what came.
QCoro::Task<void> drainChatStream(ChatStream stream, int* events, bool* ended) {
  try {
    while (auto e = co_await stream.next()) ++*events;
  } catch (...) {
  }
  *ended = true;
}

}  // namespace

TEST(CrashLogAiLine, TellsWhetherAModelIsAnswering) {
  test::TempHome home;
  resetAppServicesForTest();
  EXPECT_EQ(recordAndReadAiLine(QStringLiteral("before the start")), QStringLiteral("AI 调用中: 未知"));

  AppServices* s = test::runTask(composeAppServices());
  ASSERT_TRUE(s->started) << s->startError.toStdString();
  EXPECT_EQ(recordAndReadAiLine(QStringLiteral("nothing running")), QStringLiteral("AI 调用中: 否"));

  // A stream that sends one piece and then waits for the test.
  test::FakeModelServer server;
  test::FakeReply reply;
  reply.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}, {"Connection", "close"}});
  reply.chunk(test::contentDelta(QStringLiteral("半"))).hold().chunk("data: [DONE]\n\n").endChunks().close();
  server.enqueue(reply);
  EndpointConfig c;
  c.id = QStringLiteral("custom-crash");
  c.name = QStringLiteral("本地模型");
  c.baseUrl = server.baseUrl() + QStringLiteral("/v1");
  c.apiKey = QStringLiteral("sk-test-key-123");
  c.protocol = Protocol::openai;
  c.modelId = QStringLiteral("test-model");
  auto client = createLlmClient(c, s->llmClientRegistry->sharedAccess());
  int events = 0;
  bool ended = false;
  auto draining = drainChatStream(client->streamChat(100, {ChatMessage::user(QStringLiteral("你好"))}, {}, 0.5),
                                  &events, &ended);
  ASSERT_TRUE(test::waitUntil([&] { return server.held() == 1 && events > 0; }));
  EXPECT_EQ(recordAndReadAiLine(QStringLiteral("while streaming")), QStringLiteral("AI 调用中: 是（正在流式生成 / AI 调用）"));

  server.release();
  ASSERT_TRUE(test::waitUntil([&] { return ended; }));
  ASSERT_TRUE(test::waitUntil([&] { return !s->llmClientRegistry->streamRunning(); }));
  EXPECT_EQ(recordAndReadAiLine(QStringLiteral("after the stream")), QStringLiteral("AI 调用中: 否"));
  resetAppServicesForTest();
  EXPECT_EQ(recordAndReadAiLine(QStringLiteral("after the end")), QStringLiteral("AI 调用中: 未知"));
}

// A crash recorded after the start went is not written into that start's
// support folder: the logs folder in force before the start comes back.
TEST(CrashLogAiLine, AfterTheStartWentTheLogsFolderIsTheOneBeforeIt) {
  test::TempHome home;
  resetAppServicesForTest();
  const QString before = logsFolderPath();
  AppServices* s = test::runTask(composeAppServices());
  ASSERT_TRUE(s->started) << s->startError.toStdString();
  EXPECT_EQ(logsFolderPath(), s->supportFolder + QStringLiteral("/logs"));
  resetAppServicesForTest();
  EXPECT_EQ(logsFolderPath(), before);
}
