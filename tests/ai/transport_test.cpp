// The transport both clients share, against the loopback server: nothing a
// server sends is read without a cap, and replies under the caps are whole.
#include "client_fixture.h"

using namespace pnd;
using namespace pnd::test;

namespace {

FakeReply streamHead(int status = 200) {
  FakeReply r;
  r.head(status, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  return r;
}

// `bytes` of one line that is never finished, sent in pieces, then silence.
FakeReply endlessLine(qsizetype bytes) {
  FakeReply r = streamHead();
  r.chunk("data: {\"choices\":[{\"delta\":{\"content\":\"");
  constexpr qsizetype kPiece = 1 << 20;
  for (qsizetype sent = 0; sent < bytes; sent += kPiece) r.chunk(QByteArray(std::min(kPiece, bytes - sent), 'x'));
  r.pause(5000);
  return r;
}

// A failed reply whose body is `repeats` times `piece`, then silence.
FakeReply longErrorBody(int status, const QByteArray& piece, int repeats, const QByteArray& type = "text/plain") {
  FakeReply r;
  r.head(status, {{"Content-Type", type}, {"Transfer-Encoding", "chunked"}});
  for (int i = 0; i < repeats; ++i) r.chunk(piece);
  r.pause(5000);
  return r;
}

}  // namespace

class Transport : public ClientTest {
 protected:
  enum class Kind { openAiChat, openAiText, anthropicChat };
  std::exception_ptr stream(Kind kind) {
    switch (kind) {
      case Kind::openAiChat:
        return drain(openAi(custom())->streamChat(100, hello(), {}, 0.5)).error;
      case Kind::openAiText:
        return drainText(openAi(custom())->streamText(100, hello())).error;
      case Kind::anthropicChat:
        return drain(anthropic(custom(Protocol::anthropic))->streamChat(100, hello(), {}, 0.5)).error;
    }
    return {};
  }
};

TEST_F(Transport, ALineThatNeverEndsFailsAtTheCap) {
  // The standard cap: a line is refused once it passes 4 MiB, while the
  // server still holds it open (not after a time-out).
  server.enqueue(endlessLine(6 << 20));
  AIException e = aiError(stream(Kind::openAiChat));
  EXPECT_EQ(e.message(), overlongLineError(kMaxStreamLineBytes).message());
  EXPECT_EQ(e.message(),
            QStringLiteral("模型的回复里有一行超过 4 MiB 还没有结束，已中断这次回复。连到的可能不是模型接口，请检查接口地址后再试。"));
  EXPECT_EQ(e.type(), AIExceptionType::unknown);

  // Every stream reads through the same framer.
  access->limits.maxLineBytes = 16 * 1024;
  for (Kind kind : {Kind::openAiChat, Kind::openAiText, Kind::anthropicChat}) {
    server.enqueue(endlessLine(64 * 1024));
    e = aiError(stream(kind));
    EXPECT_EQ(e.message(), overlongLineError(16 * 1024).message()) << int(kind);
  }
}

TEST_F(Transport, LinesUnderTheCapStream) {
  access->limits.maxLineBytes = 16 * 1024;
  const QString longPiece(5000, QChar(u'长'));  // 15,000 bytes of UTF-8 in one line
  server.enqueue(FakeReply::sse({contentDelta(longPiece), contentDelta(QStringLiteral("尾")), "data: [DONE]\n\n"}));
  const StreamResult s = drain(openAi(custom())->streamChat(100, hello(), {}, 0.5));
  ASSERT_TRUE(s.done) << errorText(s.error).toStdString();
  EXPECT_EQ(s.answer(), longPiece + QStringLiteral("尾"));
}

TEST_F(Transport, AnErrorBodyIsReadOnlyToItsCap) {
  access->limits.maxErrorBodyBytes = 4096;
  access->limits.idle = std::chrono::milliseconds(10000);  // the server's silence is longer than any test wait
  // Directly: the first 4 KiB, not cut inside a character ("错" is 3 bytes).
  server.enqueue(longErrorBody(500, QStringLiteral("错").toUtf8().repeated(100), 50));
  auto ex = HttpExchange::post(&http, QUrl(server.baseUrl() + QStringLiteral("/v1/chat/completions")),
                                {{"Content-Type", "application/json"}}, "{}");
  runTask(awaitReplyHead(ex, access->limits));
  // Well within the idle limit: the read stops at the cap, not at the
  // server's silence.
  const QString body = runTask(readBody(ex, access->limits), 5000);
  EXPECT_EQ(body, QString(4095 / 3, QChar(u'错')));

  // Through the clients: the status's failure, its message cut, its log line.
  access->limits.idle = std::chrono::milliseconds(400);
  const QByteArray envelope = R"({"error":{"message":"Incorrect API key provided: sk-test-key-123 )";
  for (Kind kind : {Kind::openAiChat, Kind::openAiText, Kind::anthropicChat}) {
    server.enqueue(longErrorBody(403, envelope + QByteArray(2000, 'x'), 100, "application/json"));
    logs.clear();
    const AIException e = aiError(stream(kind));
    EXPECT_EQ(e.type(), AIExceptionType::authFailed) << int(kind);
    EXPECT_LE(e.message().size(), 301) << int(kind);
    EXPECT_FALSE(e.message().contains(QStringLiteral("sk-test-key-123")));
    ASSERT_EQ(logs.size(), 1) << int(kind);
    EXPECT_TRUE(logs[0].startsWith(QStringLiteral("[ai] 模型接口（custom-1）返回 HTTP 403 — "))) << logs[0].toStdString();
  }

  // A whole reply stops reading at the cap too: the server's silence after
  // it would otherwise run into the whole-reply limit.
  server.enqueue(longErrorBody(429, QByteArray(1000, 'y'), 100));
  auto [value, error] = attempt(openAi(custom())->chat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(error).type(), AIExceptionType::rateLimit);
  server.enqueue(longErrorBody(429, QByteArray(1000, 'y'), 100));
  auto [text, textError] = attempt(anthropic(custom(Protocol::anthropic))->text(100, hello()));
  EXPECT_EQ(aiError(textError).type(), AIExceptionType::rateLimit);
}

TEST_F(Transport, AWholeReplyLargerThanItsCapIsRefused) {
  access->limits.maxReplyBytes = 64 * 1024;
  const QByteArray big = R"({"choices":[{"message":{"content":")" + QByteArray(100 * 1024, 'z') + R"("}}]})";
  const QString refused = oversizedReplyError(64 * 1024).message();
  EXPECT_EQ(refused, QStringLiteral("模型的整段回复超过 64 KiB，已中断这次回复。连到的可能不是模型接口，请检查接口地址后再试。"));
  server.enqueue(FakeReply::json(200, big));
  auto [c, err] = attempt(openAi(custom())->chat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(err).message(), refused);
  server.enqueue(FakeReply::json(200, big));
  auto [t, terr] = attempt(anthropic(custom(Protocol::anthropic))->text(100, hello()));
  EXPECT_EQ(aiError(terr).message(), refused);

  // Under the cap the same reply is read whole.
  access->limits.maxReplyBytes = 128 * 1024;
  server.enqueue(FakeReply::json(200, big));
  auto [whole, wholeErr] = attempt(openAi(custom())->chat(100, hello(), {}, 0.5));
  ASSERT_TRUE(whole) << errorText(wholeErr).toStdString();
  EXPECT_EQ(whole->content.size(), 100 * 1024);
}

TEST_F(Transport, AWholeReplyCutByTheConnectionIsANetworkFailure) {
  FakeReply cut;
  cut.head(200, {{"Content-Type", "application/json"}, {"Content-Length", "1000"}});
  cut.raw(R"({"choices":[)").pause(20).reset();
  server.enqueue(cut);
  auto [c, err] = attempt(openAi(custom())->chat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(err).type(), AIExceptionType::networkError);
}
