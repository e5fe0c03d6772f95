// From failed exchanges to AIException, and from any failure to what the
// writer is shown.
#include "ai/ai_exception.h"
#include "ai/failure_mapping.h"
#include "ai/llm_client.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace pnd;

namespace {
// The functions under test take an exception_ptr, as a catch-all handler would hold it, so the
// tables wrap their failures the same way.
std::exception_ptr ptr(const AIException& e) { return std::make_exception_ptr(e); }
std::exception_ptr runtime(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }
}  // namespace

// The body can overrule the status. A 403 whose JSON carries code 40301 becomes unknown with a
// text for that code, whereas a 403 with the bare word "forbidden" is authFailed and shows that
// word. Without a usable body the text comes from the status alone, as in "AI 请求失败 (418)".
TEST(AiExceptionFromResponse, StatusAndCodeTable) {
  struct Case {
    int status;
    const char* body;
    AIExceptionType type;
    const char* message;
    // Not a function of the status: a 400 with an unrecognised body may be retried, while a 400
    // with code 40003 may not, since the same conversation would be too long again.
    bool retryable;
    // Set only where the body carries a code of its own; the other rows expect no code at all.
    std::optional<QString> code;
  } cases[] = {
      {401, R"({"ok":false,"code":"40102","message":"x"})", AIExceptionType::authFailed, "登录已过期，请重新登录", false,
       QStringLiteral("40102")},
      {401, "", AIExceptionType::authFailed, "API Key 无效或权限不足", false, std::nullopt},
      {403, R"({"ok":false,"code":"40301"})", AIExceptionType::unknown, "服务端拒绝了这次请求：当前账号没有权限使用它。",
       false, QStringLiteral("40301")},
      {403, "forbidden", AIExceptionType::authFailed, "forbidden", false, std::nullopt},
      {404, "", AIExceptionType::unknown, "模型或端点不存在", false, std::nullopt},
      {400, R"({"ok":false,"code":"40003","message":""})", AIExceptionType::unknown, "这段对话太长，开个新对话就能继续。",
       false, QStringLiteral("40003")},
      {400, R"( {"error":{"message":"bad model"}} )", AIExceptionType::unknown, R"({"error":{"message":"bad model"}})",
       true, std::nullopt},
      {429, "", AIExceptionType::rateLimit, "请求过于频繁，请稍后重试", true, std::nullopt},
      {418, "", AIExceptionType::unknown, "AI 请求失败 (418)", true, std::nullopt},
      {502, "", AIExceptionType::serverError, "AI 服务暂时不可用", true, std::nullopt},
      // An HTML error page never becomes the message.
      {503, "<!DOCTYPE html><html><body><h1>503 Service Temporarily Unavailable</h1></body></html>",
       AIExceptionType::serverError, "AI 服务暂时不可用", true, std::nullopt},
  };
  for (const Case& c : cases) {
    // The body is passed as it came. The "bad model" row has blanks around its JSON, and the
    // expected message shows them trimmed.
    const AIException e = aiExceptionFromResponse(c.status, QString::fromUtf8(c.body));
    EXPECT_EQ(e.type(), c.type) << c.status << c.body;
    EXPECT_EQ(e.message(), QString::fromUtf8(c.message)) << c.status << c.body;
    EXPECT_EQ(e.retryable(), c.retryable) << c.status << c.body;
    EXPECT_EQ(e.code(), c.code) << c.status << c.body;
    // Nothing in this call says that the free channel was used, so the flag must stay off.
    EXPECT_FALSE(e.freeChannel());
  }
}

TEST(AiExceptionFromResponse, BodiesAreRedactedAndCut) {
  // This secret is handed to the function by the caller. The bearer token in the body is not, so
  // it has to be recognised by its form.
  const QString key = QStringLiteral("sk-live-abcdef1234567890");
  // The 2000 letters after the closing brace make the body far longer than a message may be, and
  // also stop it from being valid JSON as a whole.
  const QString body = QStringLiteral("{\"error\":\"Incorrect API key provided: ") + key +
                       QStringLiteral(" (Authorization: Bearer eyJhbGciOi.xyz)\"}") + QString(2000, u'x');
  const AIException e = aiExceptionFromResponse(401, body, {key});
  EXPECT_FALSE(e.message().contains(key));
  EXPECT_FALSE(e.message().contains(QStringLiteral("eyJhbGciOi")));
  // At most 300 characters of the body are kept, and the ellipsis that marks the cut makes 301.
  EXPECT_LE(e.message().size(), 301);
  EXPECT_TRUE(e.message().endsWith(u'…'));
}

TEST(ToAiException, KeywordsOfThrownErrors) {
  const AIException given(AIExceptionType::rateLimit, QStringLiteral("m"), true);
  // A failure that already is an AIException keeps its own message.
  EXPECT_EQ(toAIException(ptr(given)).message(), QStringLiteral("m"));
  EXPECT_EQ(toAIException(runtime("Operation timed out")).type(), AIExceptionType::timeout);
  // No time-out or network wording is found in this text, so it ends up as a reply in the wrong
  // format.
  EXPECT_EQ(toAIException(runtime("bad json")).message(), QStringLiteral("AI 返回的内容格式不对，再试一次。"));
  // The second argument marks the free channel. It sets the flag and also replaces the message:
  // the DNS failure below, without the argument, gets the ordinary network text.
  const AIException net = toAIException(runtime("Connection closed by peer"), true);
  EXPECT_EQ(net.type(), AIExceptionType::networkError);
  EXPECT_TRUE(net.freeChannel());
  EXPECT_TRUE(net.message().startsWith(QStringLiteral("公益模型的免费通道")));
  EXPECT_TRUE(toAIException(runtime("DNS lookup failed")).message().startsWith(QStringLiteral("网络连接失败")));
  // Our own time-out errors carry the word the tables look for.
  EXPECT_EQ(toAIException(std::make_exception_ptr(ModelTimeoutError(QStringLiteral("连接超时"), std::chrono::seconds(30))))
                .type(),
            AIExceptionType::timeout);
}

TEST(ApiErrorToAiException, ByFlagStatusAndCode) {
  // The four values of a failure are its message, the code from the body, the HTTP status and
  // whether the network itself failed. The last rows have status 200, so there only the code can
  // decide: 42901 gives rateLimit, while 50000 stays unknown although an HTTP 503 gives
  // serverError.
  struct Case {
    ApiFailure f;
    AIExceptionType type;
  } cases[] = {
      {{QStringLiteral("连不上服务器：x"), std::nullopt, std::nullopt, true}, AIExceptionType::networkError},
      {{QStringLiteral("a"), std::nullopt, 403, false}, AIExceptionType::authFailed},
      {{QStringLiteral("a"), std::nullopt, 429, false}, AIExceptionType::rateLimit},
      {{QStringLiteral("a"), std::nullopt, 503, false}, AIExceptionType::serverError},
      {{QStringLiteral("a"), QStringLiteral("40199"), 200, false}, AIExceptionType::authFailed},
      {{QStringLiteral("a"), QStringLiteral("42901"), 200, false}, AIExceptionType::rateLimit},
      {{QStringLiteral("a"), QStringLiteral("50000"), 200, false}, AIExceptionType::unknown},
  };
  for (const Case& c : cases) {
    const AIException e = apiErrorToAIException(c.f);
    EXPECT_EQ(e.type(), c.type);
    // Among these rows only a rejected login is final; even the unknown type may be tried again.
    EXPECT_EQ(e.retryable(), c.type != AIExceptionType::authFailed);
  }
  // Without a message the text is built from the status, so the writer never sees an empty one.
  EXPECT_EQ(apiErrorToAIException({QString(), std::nullopt, 500, false}).message(), QStringLiteral("服务器返回 HTTP 500"));
}

// An error inside a stream arrives after the head, so there is no failing status to go by. The
// type is read from whatever form the error has: a type name, a numeric code or a bare string.
TEST(StreamErrors, BecomeTypedFailures) {
  auto e = streamErrorToAIException(*parseJson(QByteArray(R"({"type":"overloaded_error","message":"Overloaded"})")));
  EXPECT_EQ(e.type(), AIExceptionType::serverError);
  EXPECT_TRUE(e.retryable());
  e = streamErrorToAIException(*parseJson(QByteArray(R"({"code":429,"message":"slow down"})")));
  EXPECT_EQ(e.type(), AIExceptionType::rateLimit);
  e = streamErrorToAIException(*parseJson(QByteArray(R"({"type":"invalid_request_error","message":"too long"})")));
  EXPECT_EQ(e.type(), AIExceptionType::unknown);
  // Sending the same request again would meet the same objection, unlike the overload above.
  EXPECT_FALSE(e.retryable());
  // A bare string has neither type nor code. It counts as a server error and is itself the
  // message.
  e = streamErrorToAIException(Json("upstream exploded"));
  EXPECT_EQ(e.type(), AIExceptionType::serverError);
  EXPECT_EQ(e.message(), QStringLiteral("upstream exploded"));
}

TEST(ClassifyAiError, AiExceptionsByType) {
  // For a missing key the exception's own message is kept as the detail, because it already says
  // what to fill in.
  auto c = classifyAiError(ptr(AIException(AIExceptionType::noApiKey, QStringLiteral("填 key"), false)));
  EXPECT_EQ(c.code(), QStringLiteral("AI_NO_API_KEY"));
  EXPECT_EQ(c.detail(), QStringLiteral("填 key"));
  EXPECT_EQ(c.title(), QStringLiteral("需要配置模型"));

  // The second argument turns a rejected credential into an expired login: title, detail and hint
  // speak of the account, and the exception's "x" is dropped.
  c = classifyAiError(ptr(AIException(AIExceptionType::authFailed, QStringLiteral("x"), false)), true);
  auto d = c.toDisplay();
  EXPECT_EQ(d.title, QStringLiteral("登录已过期"));
  EXPECT_EQ(d.detail, QStringLiteral("登录已过期，请重新登录"));
  EXPECT_EQ(d.hint, QStringLiteral("去「设置 → 我的账号」"));
  EXPECT_FALSE(d.retryable);

  // With the flag off the same exception is about an API key, and the provider's name is worked
  // into the detail.
  c = classifyAiError(ptr(AIException(AIExceptionType::authFailed, QStringLiteral("x"), false)), false,
                      QStringLiteral("DeepSeek"));
  EXPECT_EQ(c.detail(), QStringLiteral("DeepSeek 的 API Key 无效，请在设置中检查该密钥是否完整有效。"));
  EXPECT_EQ(c.toDisplay().hint, QStringLiteral("请前往设置页检查 API Key 是否正确"));

  // A custom endpoint's 400 with its own body.
  c = classifyAiError(ptr(aiExceptionFromResponse(400, QStringLiteral("{\"error\":\"bad\"}"))));
  // The endpoint answered and refused the request, so the advice is to switch provider and not to
  // try again.
  EXPECT_EQ(c.kind(), UserFacingKind::model);
  EXPECT_EQ(c.recoveryAction(), RecoveryAction::switchProvider);

  // 502 with an empty body.
  d = classifyAiError(ptr(aiExceptionFromResponse(502, QString()))).toDisplay();
  // The detail is worded anew here; the exception made from the same 502 says only "AI 服务暂时不可用".
  EXPECT_EQ(d.detail, QStringLiteral("AI 服务暂时不可用（服务器错误），请稍后重试。"));
  EXPECT_EQ(d.hint, QStringLiteral("请稍后重试"));
  EXPECT_TRUE(d.retryable);

  // Time-out: title by the flag; the free channel wins for detail and hint.
  d = classifyAiError(ptr(AIException(AIExceptionType::timeout, QStringLiteral("t"), true, std::nullopt, true))).toDisplay();
  EXPECT_EQ(d.title, QStringLiteral("连接超时"));
  EXPECT_TRUE(d.detail.startsWith(QStringLiteral("公益模型的免费通道")));
  EXPECT_EQ(d.hint, QStringLiteral("请稍后重试"));
  // Here the free-channel flag keeps its default, and a lost connection gives a different title
  // and hint from a time-out.
  d = classifyAiError(ptr(AIException(AIExceptionType::networkError, QStringLiteral("n"), true))).toDisplay();
  EXPECT_EQ(d.title, QStringLiteral("网络连接中断"));
  EXPECT_EQ(d.hint, QStringLiteral("请检查网络连接后重试"));
}

// Plain exceptions carry only text, so kind and detail come from words in it. A number is used
// when there is one: "retry after: 12" becomes a wait of 12 seconds, while "Too Many Requests"
// gets the text without a figure. What matches nothing is taken as a malformed reply.
TEST(ClassifyAiError, OtherErrorsByKeyword) {
  struct Case {
    std::exception_ptr error;
    UserFacingKind kind;
    const char* detail;
    const char* hint;
  } cases[] = {
      {runtime("401 Unauthorized"), UserFacingKind::auth, "API Key 无效，请检查是否复制完整，或重新生成密钥。",
       "请前往设置页检查 API Key 是否正确"},
      {runtime("Rate limit exceeded, retry after: 12"), UserFacingKind::rateLimit, "请求太频繁，请等待 12 秒后重试。",
       "请稍后重试"},
      {runtime("Too Many Requests"), UserFacingKind::rateLimit, "请求太频繁，请稍后再试", "请稍后重试"},
      {runtime("500 Internal Server Error"), UserFacingKind::model, "AI 服务暂时不可用（服务器错误），请稍后重试。",
       "请稍后重试"},
      {std::make_exception_ptr(ModelTimeoutError(QStringLiteral("流式输出中断 60 秒"), std::chrono::seconds(60))),
       UserFacingKind::network, "连接超时：网络太慢或服务端没响应，请稍后再试。", "请稍后重试"},
      {runtime("socket hang up"), UserFacingKind::network, "网络连接中断，请检查网络后重试。", "请检查网络连接后重试"},
      {runtime("write failed: ENOSPC"), UserFacingKind::storage, "磁盘空间不足，无法保存生成结果。请清理磁盘后重试。",
       "请检查磁盘空间和文件权限"},
      {runtime("EPERM: read-only file system"), UserFacingKind::storage, "磁盘为只读状态，无法保存数据。请检查文件权限。",
       "请检查磁盘空间和文件权限"},
      {runtime("something odd"), UserFacingKind::malformedReply, "AI 返回的内容格式不对，再试一次。", "点击重试按钮重新生成"},
  };
  for (const Case& c : cases) {
    const UserFacingError u = classifyAiError(c.error);
    EXPECT_EQ(u.kind(), c.kind) << c.detail;
    EXPECT_EQ(u.detail(), QString::fromUtf8(c.detail));
    // The hint does not follow from the kind alone: a time-out and a dropped socket are both
    // network failures, but only the second asks the writer to check the connection.
    EXPECT_EQ(u.toDisplay().hint, QString::fromUtf8(c.hint));
  }
  const UserFacingError given(QStringLiteral("冲突"), QStringLiteral("REVISION_CONFLICT"), QStringLiteral("d"),
                              RecoveryAction::retry);
  // The typed code is derived from the string given as the second argument.
  EXPECT_EQ(given.mutationErrorCode(), MutationErrorCode::revisionConflict);
  // An error already made for the writer passes through and is not searched for keywords.
  EXPECT_EQ(classifyAiError(std::make_exception_ptr(given)).code(), QStringLiteral("REVISION_CONFLICT"));
}

TEST(DescribeAiError, ChatTexts) {
  // Code 40003 is what marks the conversation as too long. An ordinary 400 is classified as a
  // model failure.
  const auto tooLong = ptr(aiExceptionFromResponse(400, QStringLiteral(R"({"ok":false,"code":"40003","message":""})")));
  EXPECT_EQ(classifyAiError(tooLong).kind(), UserFacingKind::freeContextTooLong);
  EXPECT_TRUE(classifyAiError(tooLong).toDisplay().notSent);
  // The wording about an interrupted reply is passed in but does not appear: with notSent set, the
  // text says that nothing went out.
  EXPECT_EQ(describeAiError(tooLong, false, {}, QStringLiteral("这次回复中断了")),
            QStringLiteral("这次没有发出去：这段对话太长，开个新对话就能继续。\n请尝试切换其他模型或供应商"));
  // The final argument says that part of the reply was already written. Detail, hint and the
  // sentence about the kept part then stand on a line each.
  EXPECT_EQ(describeAiError(ptr(AIException(AIExceptionType::rateLimit, QStringLiteral("r"), true)), false, {}, {}, {},
                            true),
            QStringLiteral("请求太频繁，请稍后再试\n请稍后重试\n已经写出来的部分都留在上面了。"));
  // No model chosen: the text names the screen where one is added, and no
  // key is there to be checked; a missing key of a chosen endpoint keeps
  // its hint.
  struct NoModelCase {
    QString message;
    QString text;
  };
  for (const NoModelCase& c : std::vector<NoModelCase>{
           {NoModelClient::noModelMessage(),
            QStringLiteral("还没有选择模型：到「设置 → AI 提供商 → 自定义接入」添加并选中一个模型再用。")},
           {QStringLiteral("还没有填 本地 的 API Key。"),
            QStringLiteral("还没有填 本地 的 API Key。\n请前往设置页检查 API Key 是否正确")}}) {
    // Both failures have the same type and differ in the message alone, so that message is what
    // decides whether the hint about the key is added.
    const auto noModel = ptr(AIException(AIExceptionType::noApiKey, c.message, false));
    EXPECT_EQ(describeAiError(noModel, false), c.text);
  }
  // Only certain codes mean an expired login: 40100 does not, though it differs by one digit, and
  // neither does a missing code.
  EXPECT_TRUE(isLoginExpiredCode(QStringLiteral("40101")));
  EXPECT_FALSE(isLoginExpiredCode(QStringLiteral("40100")));
  EXPECT_FALSE(isLoginExpiredCode(std::nullopt));
}
