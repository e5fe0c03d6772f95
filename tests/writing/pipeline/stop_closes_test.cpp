// A stop aborts the model's request itself: with a server that never ends
// its stream (or never sends its first byte), the connection is closed
// within a second of the stop, not at a time-out or never.
#include "pipeline_fixture.h"

#include "core/error_hooks.h"
#include "endless_model.h"
#include "writing/pipeline/chapter_writer.h"

#include <QTest>

#include <QTcpServer>
#include <QTcpSocket>

using namespace pnd;
using namespace pnd::test;

// 续写's writer stopped after its first piece of an endless stream, and
// before the first byte of a silent one: the server sees its connection
// closed within a second of the stop.
TEST(StopClosesTheConnection, TheNextChapterWritersStop) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "no first byte" : "an endless stream");
    PipelineWorld w;
    w.access->limits.head = std::chrono::milliseconds(60000);
    w.access->limits.idle = std::chrono::milliseconds(60000);
    EndlessModel model(silent);
    EndpointConfig c;
    c.id = QStringLiteral("custom-endless");
    c.name = QStringLiteral("不停的模型");
    c.baseUrl = model.baseUrl();
    c.apiKey = QStringLiteral("sk-test-key-123");
    c.modelId = QStringLiteral("test-model");
    w.clients->upsert(c);
    w.clients->setActiveProvider(c.id);
    ChapterWriterDeps deps;
    deps.client = [&w] { return w.clients->resolveActiveClient(); };
    deps.land = w.manuscript.land();
    ChapterWriter writer(deps, w.root, kPipelineProject);
    CancelToken stop;
    QString got;
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
      try {
        auto generating = writer.generate(std::nullopt, [&](const QString& piece) { got += piece; }, stop);
        (void)co_await std::move(generating);
      } catch (...) {
      }
      done = true;
    };
    spawnGuarded(run(), QStringLiteral("test next chapter"));
    ASSERT_TRUE(waitUntil([&] { return silent ? model.connections > 0 : !got.isEmpty(); }));
    QTest::qWait(100);
    ASSERT_FALSE(model.closed);
    stop.cancel();
    EXPECT_TRUE(waitUntil([&] { return model.closed; }, 1000));
    EXPECT_TRUE(waitUntil([&] { return done; }, 5000));
  }
}

// A reply whose every line is broken JSON gives no chapter text: 续写's
// writer names the broken reply, not a chapter of 0 characters.
TEST(BrokenReply, TheNextChapterWriterNamesIt) {
  PipelineWorld w;
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&server, &QTcpServer::newConnection, [&server] {
    while (QTcpSocket* s = server.nextPendingConnection()) {
      QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
        if (s->property("answered").toBool()) return;
        s->readAll();
        s->setProperty("answered", true);
        const QByteArray body = "data: {\"choices\":[{\"delta\":{\"content\":\"雨\n\ndata: {broken\n\ndata: [DONE]\n\n";
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
      });
    }
  });
  EndpointConfig c;
  c.id = QStringLiteral("custom-broken");
  c.name = QStringLiteral("坏掉的模型");
  c.baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(server.serverPort());
  c.apiKey = QStringLiteral("sk-test-key-123");
  c.modelId = QStringLiteral("test-model");
  w.clients->upsert(c);
  w.clients->setActiveProvider(c.id);
  ChapterWriterDeps deps;
  deps.client = [&w] { return w.clients->resolveActiveClient(); };
  deps.land = w.manuscript.land();
  ChapterWriter writer(deps, w.root, kPipelineProject);
  const GeneratedChapter g = runTask(writer.generate(std::nullopt));
  EXPECT_TRUE(g.text.isEmpty());
  ASSERT_EQ(g.warnings.size(), 1);
  EXPECT_TRUE(g.warnings[0].startsWith(QStringLiteral("模型这次的回复里读不出正文"))) << g.warnings[0].toStdString();
  EXPECT_FALSE(g.warnings[0].contains(QStringLiteral("本章仅")));
}
