// What reaches the caller when the server fails, stalls, breaks or lies,
// and the retry with a fresh account token.
#include "client_fixture.h"

using namespace pnd;
using namespace pnd::test;

class Failures : public ClientTest {};

TEST_F(Failures, StatusesBecomeTypedFailures) {
  // The mapping itself has its own table tests; these rows check that both kinds of request pass
  // status and body on to it. A 307 is expected as a failure with its number in the text.
  struct Case {
    FakeReply reply;
    AIExceptionType type;
    const char* message;
    bool retryable;
  } cases[] = {
      {FakeReply::json(400, R"({"ok":false,"code":"40003","message":""})"), AIExceptionType::unknown,
       "这段对话太长，开个新对话就能继续。", false},
      {FakeReply::json(403, ""), AIExceptionType::authFailed, "API Key 无效或权限不足", false},
      {FakeReply::json(404, ""), AIExceptionType::unknown, "模型或端点不存在", false},
      {FakeReply::json(429, ""), AIExceptionType::rateLimit, "请求过于频繁，请稍后重试", true},
      {FakeReply::json(502, ""), AIExceptionType::serverError, "AI 服务暂时不可用", true},
      {FakeReply::json(502, "<html><body><h1>502 Bad Gateway</h1><p>nginx</p></body></html>", "text/html"),
       AIExceptionType::serverError, "AI 服务暂时不可用", true},
      {FakeReply::json(307, ""), AIExceptionType::unknown, "AI 请求失败 (307)", true},
  };
  // Each row makes two requests, a stream and a whole reply, and each request uses up one queued
  // reply, so the reply is queued twice.
  for (Case& c : cases) {
    server.enqueue(c.reply);
    const StreamResult s = drain(openAi(custom())->streamChat(100, hello(), {}, 0.5));
    const AIException e = aiError(s.error);
    EXPECT_EQ(e.type(), c.type) << c.message;
    EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
    EXPECT_EQ(e.retryable(), c.retryable) << c.message;
    // The same through a whole-reply request.
    server.enqueue(c.reply);
    auto [value, error] = attempt(openAi(custom())->chat(100, hello(), {}, 0.5));
    EXPECT_EQ(aiError(error).message(), QString::fromUtf8(c.message));
  }
  // The lambda queues the reply first and then lets go of its client before drain reads the
  // stream, so the stream itself must keep alive what it needs.
  EXPECT_EQ(classifyAiError(std::make_exception_ptr(aiError(drain([&] {
              server.enqueue(FakeReply::json(400, R"({"ok":false,"code":"40003","message":""})"));
              return openAi(custom())->streamChat(100, hello(), {}, 0.5);
            }()).error))).kind(),
            UserFacingKind::freeContextTooLong);
}

TEST_F(Failures, ProviderBodiesAreRedactedInLogsAndMessages) {
  // The server quotes the very key that custom() sends, as a provider might when it rejects one.
  server.enqueue(FakeReply::json(401, R"({"error":{"message":"Incorrect API key provided: sk-test-key-123"}})"));
  const StreamResult s = drain(openAi(custom())->streamChat(100, hello(), {}, 0.5));
  EXPECT_FALSE(aiError(s.error).message().contains(QStringLiteral("sk-test-key-123")));
  // Without a logged line the loop below would pass while checking nothing.
  ASSERT_FALSE(logs.isEmpty());
  for (const QString& line : logs) EXPECT_FALSE(line.contains(QStringLiteral("sk-test-key-123"))) << line.toStdString();
  // The log names the endpoint by its id and gives the status, so a failure can be traced without
  // the key.
  EXPECT_TRUE(logs.last().startsWith(QStringLiteral("[ai] 模型接口（custom-1）返回 HTTP 401 — ")));
}

TEST_F(Failures, ExpiredLoginIsRenewedOnceOnTheMakersChannel) {
  int refreshes = 0;
  // The second callable supplies the fresh token. The counter shows how often it was asked, which
  // the requests alone would not tell.
  access->accountToken = AccountTokenHook{[] { return true; }, [&]() -> QCoro::Task<std::optional<QString>> {
                                            ++refreshes;
                                            co_return QStringLiteral("new-token");
                                          }};
  // Replies are served in the order they are queued: the first request is told that the login
  // expired, the second gets the stream.
  server.enqueue(FakeReply::json(401, R"({"ok":false,"code":"40101","message":"token expired"})"));
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("续上了")), "data: [DONE]\n\n"}));
  // Kept in a variable because its configuration is read again after the stream has ended.
  auto client = openAi(channel(kOfficialChannelId));
  const StreamResult s = drain(client->streamChat(100, hello(), {}, 0.5));
  ASSERT_TRUE(s.done) << errorText(s.error).toStdString();
  EXPECT_EQ(s.answer(), QStringLiteral("续上了"));
  EXPECT_EQ(refreshes, 1);
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests()[0].header("Authorization"), QByteArray("Bearer old-token"));
  EXPECT_EQ(server.requests()[1].header("Authorization"), QByteArray("Bearer new-token"));
  // The retry continues the same request, so it must reuse the cancel id and not make a new one.
  EXPECT_EQ(server.requests()[0].header("x-pnd-cancel-id"), server.requests()[1].header("x-pnd-cancel-id"));
  // The client keeps the new token, so its next request does not start with the expired one.
  EXPECT_EQ(client->config().apiKey, QStringLiteral("new-token"));

  // Whole replies too; and when the second answer fails as well, the
  // caller hears of the first (login expired).
  server.enqueue(FakeReply::json(401, R"({"ok":false,"code":"40101","message":"x"})"));
  // The answer to the retry is a different failure, with status 500 and code 50000. None of it may
  // show in what the caller gets.
  server.enqueue(FakeReply::json(500, R"({"ok":false,"code":"50000","message":"other"})"));
  // A new client starts from channel() again and so holds the old token.
  auto fresh = openAi(channel(kOfficialChannelId));
  auto [value, error] = attempt(fresh->chat(100, hello(), {}, 0.5));
  // One renewal for the stream and one for this reply: the second failure did not lead to a third.
  EXPECT_EQ(refreshes, 2);
  const AIException e = aiError(error);
  EXPECT_EQ(e.type(), AIExceptionType::authFailed);
  EXPECT_EQ(e.message(), QStringLiteral("登录已过期，请重新登录"));
  EXPECT_EQ(e.code(), QStringLiteral("40101"));
}

TEST_F(Failures, NoRetryOnCustomEndpointsOrWithoutAToken) {
  int refreshes = 0;
  access->accountToken = AccountTokenHook{[] { return true; }, [&]() -> QCoro::Task<std::optional<QString>> {
                                            ++refreshes;
                                            // The hook is there but has no token to give, which
                                            // matters only in the second half of the test.
                                            co_return std::nullopt;
                                          }};
  server.enqueue(FakeReply::json(401, R"({"ok":false,"code":"40101"})"));
  StreamResult s = drain(openAi(custom())->streamChat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(s.error).type(), AIExceptionType::authFailed);
  EXPECT_EQ(server.requests().size(), 1);
  // The code is the same 40101, yet on a custom endpoint the hook is not even asked: the account
  // token has nothing to do with the writer's own key.
  EXPECT_EQ(refreshes, 0);

  server.enqueue(FakeReply::json(401, R"({"ok":false,"code":"40101"})"));
  s = drain(openAi(channel(kOfficialChannelId))->streamChat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(s.error).message(), QStringLiteral("登录已过期，请重新登录"));
  EXPECT_EQ(refreshes, 1);
  // One request from each half. The channel asked for a token, got none and did not send the old
  // one again.
  EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(Failures, TimeLimitsAndBrokenBodies) {
  // No head within the (shortened) head limit.
  server.enqueue(FakeReply::silent());
  StreamResult s = drain(openAi(custom())->streamChat(100, hello(), {}, 0.5));
  auto timeout = s.errorAs<ModelTimeoutError>();
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->message(), QStringLiteral("连接超时"));
  EXPECT_EQ(classifyAiError(s.error).toDisplay().title, QStringLiteral("连接超时"));

  // A head, a line, then silence.
  FakeReply quiet;
  quiet.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  // The chunked body is left open after this piece. The head limit is already met, so it is the
  // idle limit that has to end the stream.
  quiet.chunk(contentDelta(QStringLiteral("嗯")));
  server.enqueue(quiet);
  s = drain(anthropic(custom(Protocol::anthropic))->streamChat(100, hello(), {}, 0.5));
  timeout = s.errorAs<ModelTimeoutError>();
  ASSERT_TRUE(timeout);
  EXPECT_TRUE(timeout->message().startsWith(QStringLiteral("流式输出中断")));

  // streamText turns time-outs into AIException.
  server.enqueue(FakeReply::silent());
  TextResult t = drainText(openAi(custom())->streamText(100, hello()));
  // The same silence surfaced as a ModelTimeoutError from streamChat above.
  EXPECT_EQ(aiError(t.error).type(), AIExceptionType::timeout);

  // The connection is reset mid-stream.
  FakeReply reset;
  reset.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  // The pause lets the piece reach the client ahead of the reset; the check of the answer below
  // depends on it.
  reset.chunk(contentDelta(QStringLiteral("断"))).pause(20).reset();
  server.enqueue(reset);
  s = drain(openAi(custom())->streamChat(100, hello(), {}, 0.5));
  // Text received before the break is kept, and the failure comes after it.
  EXPECT_EQ(s.answer(), QStringLiteral("断"));
  EXPECT_EQ(aiError(s.error).type(), AIExceptionType::networkError);

  // A byte that is not UTF-8.
  server.enqueue(FakeReply::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}\n\n", "data: [DONE]\n\n"}));
  // The byte 0xff cannot occur anywhere in UTF-8, so the whole stream fails and the text is not
  // patched with a replacement character.
  s = drain(openAi(custom())->streamChat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(s.error).message(), QStringLiteral("AI 返回的内容格式不对，再试一次。"));
  // One in a member the reading throws away, the line cut inside it across
  // two pieces of the body, after a line whose text arrives.
  server.enqueue(FakeReply::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"\xe5\x89\x8d\"}}]}\n\ndata: {\"model\":\"\xe4",
                                 "\xb8x\",\"choices\":[]}\n\n", "data: [DONE]\n\n"}));
  // E4 opens a three-byte character and B8 continues it, but then comes an "x" where the third
  // byte belongs. The first piece ends right after E4, so the fault shows only once the line is
  // put together again.
  s = drain(openAi(custom())->streamChat(100, hello(), {}, 0.5));
  EXPECT_EQ(s.answer(), QStringLiteral("前"));
  EXPECT_EQ(aiError(s.error).message(), QStringLiteral("AI 返回的内容格式不对，再试一次。"));

  // Nobody listening at all.
  EndpointConfig gone = custom();
  // A loopback address may carry the key over plain http, so the request gets as far as connecting
  // and fails there.
  gone.baseUrl = QStringLiteral("http://127.0.0.1:1/v1");
  s = drain(openAi(gone)->streamChat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(s.error).type(), AIExceptionType::networkError);
}

TEST_F(Failures, WholeRepliesHaveATimeLimitAndCanBeStopped) {
  // Whole replies are held to this limit and not to the head and idle limits of a stream. It is
  // shortened so that the silent server is given up on quickly.
  access->limits.plain = std::chrono::milliseconds(200);
  server.enqueue(FakeReply::silent());
  auto [value, error] = attempt(openAi(custom())->chat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(error).type(), AIExceptionType::timeout);

  // Raised far above the 50 ms of the timer, so that the request can end only by being stopped.
  access->limits.plain = std::chrono::milliseconds(5000);
  server.enqueue(FakeReply::silent());
  CancelToken stop;
  // The timer cancels its own copy of the token, so copies have to share one state for the request
  // to notice.
  QTimer::singleShot(50, [stop] { stop.cancel(); });
  auto [v2, e2] = attempt(anthropic(custom(Protocol::anthropic))->text(100, hello(), 0.7, stop));
  EXPECT_FALSE(v2);
  bool cancelled = false;
  // Unpacked by hand because aiError() would report a cancellation as a test failure: it is not an
  // AIException.
  try {
    std::rethrow_exception(e2);
  } catch (const RequestCancelledError&) {
    cancelled = true;
  } catch (...) {
  }
  EXPECT_TRUE(cancelled);
}

TEST_F(Failures, RefusedBeforeAnyRequest) {
  // Missing key.
  EndpointConfig none = custom();
  // The message names the endpoint twice, once as what lacks the key and once as the place in the
  // settings where it belongs.
  none.apiKey.reset();
  StreamResult s = drain(openAi(none)->streamChat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(s.error).message(),
            QStringLiteral("还没有填 本地模型 的 API Key。到「设置 → AI 提供商 → 本地模型」粘贴一把就能用。"));
  // A key with a line break.
  EndpointConfig crlf = custom();
  // The address is the loopback server, which an ordinary key may reach, so the refusal is due to
  // the line break.
  crlf.apiKey = QStringLiteral("sk-abc\r\nX-Injected: 1");
  s = drain(openAi(crlf)->streamChat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(s.error).type(), AIExceptionType::noApiKey);
  // A key over plain http to a public address.
  EndpointConfig pub = custom();
  // An address literal from the range reserved for documentation: it counts as public and needs no
  // resolution.
  pub.baseUrl = QStringLiteral("http://203.0.113.7:9/v1");
  s = drain(openAi(pub)->streamChat(100, hello(), {}, 0.5));
  EXPECT_TRUE(aiError(s.error).message().contains(QStringLiteral("https")));
  auto [v, e] = attempt(anthropic([&] {
                          EndpointConfig a = pub;
                          a.protocol = Protocol::anthropic;
                          return a;
                        }())
                            ->chat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(e).type(), AIExceptionType::noApiKey);
  // The maker's credential to a host that is not the maker's.
  access->credentials.loopbackMakerHostsAllowed = false;
  // This endpoint was accepted in the renewal tests. With the loopback exception off, the same
  // address is no longer one of the maker's hosts.
  s = drain(openAi(channel(kOfficialChannelId))->streamChat(100, hello(), {}, 0.5));
  EXPECT_EQ(aiError(s.error).type(), AIExceptionType::noApiKey);
  // Checked once at the end, for all the cases together: no refusal came after a request had gone
  // out.
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(Failures, NoModelClientRefusesEverything) {
  auto client = NoModelClient::shared();
  StreamResult s = drain(client->streamChat(100, hello(), {}, 0.5));
  EXPECT_TRUE(s.chunks.isEmpty());
  // Chat streams fail with a type of their own, while the text calls below give an AIException
  // that tells the writer to choose a model.
  EXPECT_TRUE(s.errorAs<UnsupportedOperationError>());
  TextResult t = drainText(client->streamText(100, hello()));
  EXPECT_EQ(aiError(t.error).message(), QStringLiteral("还没有选择模型：到「设置 → AI 提供商 → 自定义接入」添加并选中一个模型再用。"));
  auto [v, e] = attempt(client->text(100, hello()));
  EXPECT_EQ(aiError(e).type(), AIExceptionType::noApiKey);
  // There is nothing to cancel, but the task still has to finish without a failure.
  runTask(client->cancel(3));
  EXPECT_FALSE(client->isConfigured());
  EXPECT_FALSE(client->supportsTools());
  EXPECT_FALSE(client->isRelay());
}
