/*
 * Turns failures into errors in two stages. The first maps HTTP replies, API failures, error
 * objects inside a stream and thrown exceptions to an AIException with a type, a message and a
 * retry flag. The second, classifyAiError, turns that or any other exception into a
 * UserFacingError, whose toDisplay fills an ErrorDisplay and which describeAiError renders as
 * text. Where structured information is present it decides, and words in the error text are the
 * last resort. The tests run from specific to general, so their order is part of the behaviour.
 */
#include "ai/failure_mapping.h"

#include "ai/llm_client.h"
#include "ai/provider_redaction.h"
#include "core/text.h"

#include <QRegularExpression>

namespace pnd {
namespace {

const QString kLoginExpired = QStringLiteral("登录已过期，请重新登录");
const QString kKeyInvalid = QStringLiteral("API Key 无效或权限不足");
// Shared by toAIException, for errors that name no network cause, and by MalformedReplyError,
// which uses it as both message and detail.
const QString kMalformed = QStringLiteral("AI 返回的内容格式不对，再试一次。");
// Used in both stages, by toAIException and AiNetworkError, so a free-channel failure reads the
// same whichever text is shown.
const QString kFreeNetwork =
    QStringLiteral("公益模型的免费通道由多方共用，上游不稳定时就会连不上 —— 这次大概率不是你的网络问题。");

// Looks only at the first 64 characters after trimming, lowercased, so "<!DOCTYPE html>" behind
// blank lines still matches. An XML prolog counts as a page too.
bool looksLikeHtml(const QString& body) {
  const QString head = trimmed(body).left(64).toLower();
  return head.startsWith(QLatin1String("<!doctype")) || head.startsWith(QLatin1String("<html")) ||
         head.startsWith(QLatin1String("<head")) || head.startsWith(QLatin1String("<body")) ||
         head.startsWith(QLatin1String("<?xml"));
}

// The comparison is case-sensitive and the callers pass lowercased text, so a word with a capital
// letter in the list would not match.
bool containsAny(const QString& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.contains(QLatin1String(w))) return true;
  return false;
}

}  // namespace

// The check for an opening brace spares other bodies a parse. `ok` must be a real boolean false:
// {"ok":0}, {"ok":true} and an object without `ok` all give none.
std::optional<Json> parseErrorEnvelope(const QString& body) {
  const QString t = trimmed(body);
  if (!t.startsWith(u'{')) return std::nullopt;
  auto parsed = parseJson(t.toUtf8());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto ok = parsed->find("ok");
  if (ok == parsed->end() || !ok->is_boolean() || ok->get<bool>()) return std::nullopt;
  return parsed;
}

std::optional<QString> errorCodeOf(const QString& body) {
  auto env = parseErrorEnvelope(body);
  if (!env) return std::nullopt;
  return jsonOptString(*env, {"code"});
}

// A blank message counts as no message, which lets callers fall back to their own sentence.
std::optional<QString> errorMessageOf(const QString& body) {
  auto env = parseErrorEnvelope(body);
  if (!env) return std::nullopt;
  auto m = jsonOptString(*env, {"message"});
  if (!m) return std::nullopt;
  const QString t = trimmed(*m);
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// None gives false. The caller pairs this with status 401 to tell an expired session from a bad
// key.
bool isLoginExpiredCode(const std::optional<QString>& code) {
  return code && (*code == QLatin1String("40101") || *code == QLatin1String("40102"));
}

// The envelope's message comes first, then the raw body, then a sentence chosen by status. Status
// 401 with code 40102, for example, gives authFailed with the fixed login sentence, whatever
// message the envelope had.
AIException aiExceptionFromResponse(int status, const QString& body, const QStringList& knownSecrets) {
  const auto envMessage = errorMessageOf(body);
  const auto code = errorCodeOf(body);
  QString text;
  if (envMessage) {
    text = redactProviderText(*envMessage, knownSecrets);
  } else if (!looksLikeHtml(body) && !parseErrorEnvelope(body)) {
    // The raw body stands in for a message, except an HTML page or the
    // maker's envelope without one: those get the status's own sentence.
    text = redactProviderText(body, knownSecrets);
  }
  // An empty code is turned into none, so later code comparisons see either a real code or
  // nothing.
  const std::optional<QString> details = code && !code->isEmpty() ? code : std::nullopt;
  // The fallback sentence appears only when no usable text was found in the body; otherwise the
  // provider's redacted text wins.
  auto make = [&](AIExceptionType type, const QString& fallback, bool retryable) {
    return AIException(type, text.isEmpty() ? fallback : text, retryable, details, false);
  };
  // Must precede the plain 401 line, which would otherwise report an expired login as an invalid
  // key.
  if (status == 401 && isLoginExpiredCode(code))
    return AIException(AIExceptionType::authFailed, kLoginExpired, false, details, false);
  if (status == 401) return make(AIExceptionType::authFailed, kKeyInvalid, false);
  // Must precede the general 403 line: this code means the account lacks permission, so the type
  // is unknown and not authFailed, which classifyAiError would present as a key or login problem.
  if (status == 403 && code == QLatin1String("40301"))
    return make(AIExceptionType::unknown, QStringLiteral("服务端拒绝了这次请求：当前账号没有权限使用它。"), false);
  if (status == 403) return make(AIExceptionType::authFailed, kKeyInvalid, false);
  if (status == 404) return make(AIExceptionType::unknown, QStringLiteral("模型或端点不存在"), false);
  // Resending the same conversation would be just as long, so this is not retryable. The code
  // travels along in `details`, and classifyAiError tests for 40003 to build
  // AiFreeContextTooLongError.
  if (status == 400 && code == QLatin1String("40003")) {
    const QString m = envMessage ? redactProviderText(*envMessage, knownSecrets)
                                 : QStringLiteral("这段对话太长，开个新对话就能继续。");
    return AIException(AIExceptionType::unknown, m, false, details, false);
  }
  if (status == 429) return make(AIExceptionType::rateLimit, QStringLiteral("请求过于频繁，请稍后重试"), true);
  // Takes what the lines above left below 500, including a 400 with another code. With no text,
  // status 409 reads "AI 请求失败 (409)".
  if (status < 500)
    return make(AIExceptionType::unknown, QStringLiteral("AI 请求失败 (") + QString::number(status) + u')', true);
  return make(AIExceptionType::serverError, QStringLiteral("AI 服务暂时不可用"), true);
}

// Rethrows to recover the exception's type. A null pointer or a foreign exception falls through to
// a search of the error text. `freeChannel` affects only the network result at the end.
AIException toAIException(const std::exception_ptr& error, bool freeChannel) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const AIException& e) {
    return e;
  } catch (...) {
  }
  const QString text = errorText(error).toLower();
  // Tested before the network words, so "connection timed out" becomes a timeout and not a
  // networkError.
  if (text.contains(QLatin1String("timeout")) || text.contains(QLatin1String("timed out")))
    return AIException(AIExceptionType::timeout,
                       QStringLiteral("等模型回复超时了，已中断。上下文很大、模型繁忙或网络慢都会这样 —— 可以直接重试。"),
                       true, std::nullopt, false);
  // With no sign of a network cause the reply itself is blamed, and the error stays retryable.
  if (!containsAny(text, {"socket", "connection", "network", "dns", "handshake"}))
    return AIException(AIExceptionType::unknown, kMalformed, true, std::nullopt, false);
  return AIException(AIExceptionType::networkError,
                     freeChannel ? kFreeNetwork
                                 : QStringLiteral("网络连接失败：这次请求没能完成。检查一下网络后直接重试就行。"),
                     true, std::nullopt, freeChannel);
}

// The type comes from the network flag first, then the HTTP status, then the prefix of the code. A
// status that matches no branch still lets the code decide: HTTP 400 with code "40101" gives
// authFailed.
AIException apiErrorToAIException(const ApiFailure& f) {
  QString text = trimmed(f.message);
  // The message falls back in steps: the given text, the HTTP status, then a generic sentence that
  // depends on the network flag.
  if (text.isEmpty() && f.httpStatus) text = QStringLiteral("服务器返回 HTTP ") + QString::number(*f.httpStatus);
  if (text.isEmpty()) text = f.network ? QStringLiteral("网络连接失败") : QStringLiteral("未知错误");
  AIExceptionType type = AIExceptionType::unknown;
  const QString code = f.code.value_or(QString());
  if (f.network)
    type = AIExceptionType::networkError;
  else if (f.httpStatus == 401 || f.httpStatus == 403)
    type = AIExceptionType::authFailed;
  else if (f.httpStatus == 429)
    type = AIExceptionType::rateLimit;
  else if (f.httpStatus && *f.httpStatus >= 500)
    type = AIExceptionType::serverError;
  else if (code.startsWith(QLatin1String("401")))
    type = AIExceptionType::authFailed;
  else if (code.startsWith(QLatin1String("429")))
    type = AIExceptionType::rateLimit;
  // Everything except an authentication failure is marked retryable, the unknown type included.
  return AIException(type, text, type != AIExceptionType::authFailed, std::nullopt, false);
}

// Accepts an object or a bare string. Any other JSON leaves all fields empty and ends in the
// retryable serverError at the bottom.
AIException streamErrorToAIException(const Json& error, const QStringList& knownSecrets) {
  QString kind;
  std::optional<QString> code;
  int status = 0;
  QString message;
  if (error.is_object()) {
    kind = jsonString(error, {"type"}).toLower();
    // `code` may be a name or a number. A string is kept as the code, while an integer is read as
    // a status, so {"code":429} is a rate limit.
    if (auto it = error.find("code"); it != error.end()) {
      if (it->is_string()) code = QString::fromStdString(it->get<std::string>());
      if (it->is_number_integer()) status = static_cast<int>(it->get<int64_t>());
    }
    // The separate `status` field counts only when `code` gave no number.
    if (status == 0) status = static_cast<int>(jsonInt(error, {"status"}, 0));
    message = jsonString(error, {"message"});
  } else if (error.is_string()) {
    message = QString::fromStdString(error.get<std::string>());
  }
  // The type and the code are searched as one lowercased text; the space keeps the end of one from
  // forming a word with the start of the other.
  const QString all = kind + u' ' + code.value_or(QString()).toLower();
  message = redactProviderText(message, knownSecrets);
  auto make = [&](AIExceptionType type, const QString& fallback, bool retryable) {
    return AIException(type, message.isEmpty() ? fallback : message, retryable, code, false);
  };
  // Matches "rate_limit_error" as a type as well as "rate_limit_exceeded" as a code. It and the
  // authentication test come before the general 4xx test, which would swallow 429, 401 and 403.
  if (all.contains(QLatin1String("rate_limit")) || status == 429)
    return make(AIExceptionType::rateLimit, QStringLiteral("请求过于频繁，请稍后重试"), true);
  if (all.contains(QLatin1String("authentication")) || all.contains(QLatin1String("invalid_api_key")) ||
      all.contains(QLatin1String("permission")) || status == 401 || status == 403)
    return make(AIExceptionType::authFailed, kKeyInvalid, false);
  if (all.contains(QLatin1String("invalid_request")) || (status >= 400 && status < 500))
    return make(AIExceptionType::unknown, QStringLiteral("模型拒绝了这次请求"), false);
  // Overloaded, api_error, server_error and everything unnamed: the
  // provider broke off mid-reply, which is worth another try.
  return make(AIExceptionType::serverError, QStringLiteral("AI 服务暂时不可用"), true);
}

// ---- user-facing errors ----

QString recoveryHint(RecoveryAction action) {
  switch (action) {
    case RecoveryAction::checkApiKey: return QStringLiteral("请前往设置页检查 API Key 是否正确");
    case RecoveryAction::retryLater: return QStringLiteral("请稍后重试");
    case RecoveryAction::checkNetwork: return QStringLiteral("请检查网络连接后重试");
    case RecoveryAction::retry: return QStringLiteral("点击重试按钮重新生成");
    case RecoveryAction::switchProvider: return QStringLiteral("请尝试切换其他模型或供应商");
    case RecoveryAction::checkStorage: return QStringLiteral("请检查磁盘空间和文件权限");
    // Leaves the switch for the restart hint below, which also covers a value outside the listed
    // cases.
    case RecoveryAction::manualIntervention: break;
  }
  return QStringLiteral("请重启应用，若问题持续请反馈");
}

// Members are initialised in the order the header declares them, so message_ must stay before
// title_ and code_ before mutationCode_: both read the member because the parameter has already
// been moved from. Without an explicit mutation code, one is looked up from the code string.
UserFacingError::UserFacingError(QString message, QString code, QString detail, RecoveryAction action,
                                 std::optional<QString> hintOverride, std::optional<MutationErrorCode> mutationCode)
    : message_(std::move(message)),
      code_(std::move(code)),
      mutationCode_(mutationCode ? mutationCode : mutation_error_code::fromCode(code_)),
      title_(message_),
      detail_(std::move(detail)),
      action_(action),
      hintOverride_(std::move(hintOverride)) {
  finish();
}

// Called by subclass constructors once the base is built. It leaves what_ alone, which holds only
// the code and the message.
void UserFacingError::set(UserFacingKind kind, QString title) {
  kind_ = kind;
  title_ = std::move(title);
}

// Stores "code: message" as UTF-8 so that what() can return a pointer that lives as long as the
// object. A later change to code_ or message_ needs another call.
void UserFacingError::finish() { what_ = QString(code_ + QStringLiteral(": ") + message_).toStdString(); }

ErrorDisplay UserFacingError::toDisplay(bool partialOutputKept) const {
  ErrorDisplay d;
  d.title = title_;
  d.detail = detail_;
  d.partialOutputKept = partialOutputKept;
  // An override that is set but empty still replaces the action's hint; describeAiError then
  // leaves the hint line out.
  d.hint = hintOverride_.value_or(recoveryHint(action_));
  d.retryable = isRetryableAction(action_);
  d.action = action_;
  d.notSent = kind_ == UserFacingKind::freeContextTooLong;
  return d;
}

AiNoApiKeyError::AiNoApiKeyError(const QString& detail)
    : UserFacingError(detail, QStringLiteral("AI_NO_API_KEY"), detail, RecoveryAction::checkApiKey) {
  set(UserFacingKind::noApiKey, QStringLiteral("需要配置模型"));
  // No model was chosen: the detail says where to add one, and there is no
  // key to check yet.
  if (detail == NoModelClient::noModelMessage()) hintOverride_ = QString();
}

// The passed message only reaches message_ and what(); the detail on screen is written here. An
// expired login ignores the provider name and points to the account page instead of the key.
AiAuthError::AiAuthError(bool loginExpired, const QString& providerName, std::optional<QString> message)
    : UserFacingError(message.value_or(QStringLiteral("API Key 无效或已过期")), QStringLiteral("AI_AUTH"), {},
                      RecoveryAction::checkApiKey) {
  loginExpired_ = loginExpired;
  if (loginExpired) {
    set(UserFacingKind::auth, QStringLiteral("登录已过期"));
    detail_ = kLoginExpired;
    hintOverride_ = QStringLiteral("去「设置 → 我的账号」");
  } else {
    set(UserFacingKind::auth, QStringLiteral("API Key 无效"));
    detail_ = providerName.isEmpty()
                  ? QStringLiteral("API Key 无效，请检查是否复制完整，或重新生成密钥。")
                  : providerName + QStringLiteral(" 的 API Key 无效，请在设置中检查该密钥是否完整有效。");
  }
}

// A known wait is written into the detail, so 30 gives "请等待 30 秒后重试"; none gives the general
// sentence.
AiRateLimitError::AiRateLimitError(std::optional<int> waitSeconds, std::optional<QString> message)
    : UserFacingError(message.value_or(QStringLiteral("请求过于频繁")), QStringLiteral("AI_RATE_LIMIT"),
                      waitSeconds ? QStringLiteral("请求太频繁，请等待 ") + QString::number(*waitSeconds) +
                                        QStringLiteral(" 秒后重试。")
                                  : QStringLiteral("请求太频繁，请稍后再试"),
                      RecoveryAction::retryLater) {
  set(UserFacingKind::rateLimit, QStringLiteral("请求太频繁"));
}

AiNetworkError::AiNetworkError(bool timeout, bool freeChannel, std::optional<QString> message)
    : UserFacingError(message.value_or(QStringLiteral("网络连接失败")), QStringLiteral("AI_NETWORK"), {},
                      RecoveryAction::checkNetwork) {
  timeout_ = timeout;
  set(UserFacingKind::network, timeout ? QStringLiteral("连接超时") : QStringLiteral("网络连接中断"));
  // The free channel wins over the timeout for detail and hint, while the title still follows the
  // timeout. The action stays checkNetwork in every branch, so the error remains retryable.
  if (freeChannel) {
    detail_ = kFreeNetwork;
    hintOverride_ = QStringLiteral("请稍后重试");
  } else if (timeout) {
    detail_ = QStringLiteral("连接超时：网络太慢或服务端没响应，请稍后再试。");
    hintOverride_ = QStringLiteral("请稍后重试");
  } else {
    detail_ = QStringLiteral("网络连接中断，请检查网络后重试。");
  }
}

AiModelError::AiModelError(std::optional<int> status, std::optional<QString> message, std::optional<QString> detail,
                           std::optional<RecoveryAction> action)
    : UserFacingError(message.value_or(QStringLiteral("模型返回异常")), QStringLiteral("AI_MODEL"), {},
                      RecoveryAction::switchProvider) {
  set(UserFacingKind::model, QStringLiteral("AI 服务异常"));
  // No status counts as no server failure. The flag also decides retrying: from 500 up the action
  // becomes retryLater, otherwise switchProvider stays, which isRetryableAction rejects.
  serverFailure_ = status && *status >= 500;
  if (serverFailure_) {
    detail_ = QStringLiteral("AI 服务暂时不可用（服务器错误），请稍后重试。");
    action_ = RecoveryAction::retryLater;
  } else {
    detail_ = QStringLiteral("模型返回了无法处理的内容，请重试或切换模型。");
  }
  // Explicit arguments are applied last so that they override what the status chose.
  if (detail) detail_ = *detail;
  if (action) action_ = *action;
}

// Sets kind_ directly and not through set(), so the title of AiModelError remains. The retry
// action makes it retryable, unlike a plain AiModelError without a status.
MalformedReplyError::MalformedReplyError() : AiModelError(std::nullopt, kMalformed, kMalformed, RecoveryAction::retry) {
  kind_ = UserFacingKind::malformedReply;
}

AiStorageError::AiStorageError(StorageProblem problem)
    : UserFacingError(QStringLiteral("本地存储异常"), QStringLiteral("AI_STORAGE"), {}, RecoveryAction::checkStorage) {
  set(UserFacingKind::storage, QStringLiteral("本地存储异常"));
  // The problem changes only the detail; title, message and action are the same for all three.
  switch (problem) {
    case StorageProblem::diskFull: detail_ = QStringLiteral("磁盘空间不足，无法保存生成结果。请清理磁盘后重试。"); break;
    case StorageProblem::readOnly: detail_ = QStringLiteral("磁盘为只读状态，无法保存数据。请检查文件权限。"); break;
    case StorageProblem::other: detail_ = QStringLiteral("本地数据文件异常，请尝试重启应用。"); break;
  }
}

// Its kind is what makes toDisplay set notSent, and describeAiError then replaces the caller's
// prefix.
AiFreeContextTooLongError::AiFreeContextTooLongError(const QString& detail)
    : UserFacingError(detail, QStringLiteral("AI_FREE_CONTEXT_TOO_LONG"), detail, RecoveryAction::switchProvider) {
  set(UserFacingKind::freeContextTooLong, QStringLiteral("这次没有发出去"));
}

// Tries three sources in turn: an error already classified, the type of an AIException, then words
// in the text. The subclass objects are returned as plain UserFacingError values, so callers must
// tell them apart by kind() and not by a catch or cast to the subclass.
UserFacingError classifyAiError(const std::exception_ptr& error, bool loginExpired, const QString& providerName) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const UserFacingError& e) {
    return e;
  } catch (const AIException& e) {
    // Each listed type returns here, so the text search below is not used for them.
    switch (e.type()) {
      case AIExceptionType::noApiKey: return AiNoApiKeyError(e.message());
      case AIExceptionType::authFailed: return AiAuthError(loginExpired, providerName, e.message());
      case AIExceptionType::timeout:
      case AIExceptionType::networkError:
        return AiNetworkError(e.type() == AIExceptionType::timeout, e.freeChannel(), e.message());
      case AIExceptionType::rateLimit: return AiRateLimitError(std::nullopt, e.message());
      // The type alone is known to mean a server failure, so 500 is passed to cross AiModelError's
      // threshold.
      case AIExceptionType::serverError: return AiModelError(500, e.message());
      case AIExceptionType::unknown:
        if (e.code() == QLatin1String("40003")) return AiFreeContextTooLongError(e.message());
        return AiModelError(std::nullopt, e.message());
    }
  } catch (...) {
  }
  const QString text = errorText(error).toLower();
  if (containsAny(text, {"unauthorized", "forbidden", "invalid api key"})) return AiAuthError(loginExpired, providerName);
  if (containsAny(text, {"rate limit", "too many requests"})) {
    // The text is already lowercased, so the pattern is too. The dot stands for an optional
    // separator: "retry-after: 30", "retry_after 30" and "retryafter30" all give 30.
    static const QRegularExpression wait(QStringLiteral("retry.?after[:\\s]*(\\d+)"));
    const auto m = wait.match(text);
    std::optional<int> seconds;
    if (m.hasMatch()) {
      bool ok = false;
      const int n = m.captured(1).toInt(&ok);
      // Digits too large for an int leave the wait unset, and the message then names no number.
      if (ok) seconds = n;
    }
    return AiRateLimitError(seconds);
  }
  if (text.contains(QLatin1String("internal server error"))) return AiModelError(500);
  // Comes before the connection words for the same reason as in toAIException: "connection timed
  // out" should show the timeout text.
  if (containsAny(text, {"timeout", "timed out"})) return AiNetworkError(true);
  if (containsAny(text, {"socket", "connection", "network", "dns", "handshake"})) return AiNetworkError(false);
  if (containsAny(text, {"no space", "disk full", "enospc"})) return AiStorageError(StorageProblem::diskFull);
  if (containsAny(text, {"read-only", "readonly", "eperm", "access denied"}))
    return AiStorageError(StorageProblem::readOnly);
  return MalformedReplyError();
}

// The remaining actions need the user to change something first, such as the key, the provider or
// the storage.
bool isRetryableAction(RecoveryAction action) {
  return action == RecoveryAction::retry || action == RecoveryAction::retryLater ||
         action == RecoveryAction::checkNetwork;
}

// Builds "prefix：detail", then the hint on its own line, then the note about kept output. With an
// empty prefix the colon is dropped too. The suffix is appended without a separator, so the caller
// must supply any line break.
QString describeAiError(const std::exception_ptr& error, bool loginExpired, const QString& providerName,
                        const QString& prefix, const QString& suffix, bool partialOutputKept) {
  const ErrorDisplay d = classifyAiError(error, loginExpired, providerName).toDisplay(partialOutputKept);
  const QString head = d.notSent ? QStringLiteral("这次没有发出去") : prefix;
  QString text = head.isEmpty() ? d.detail : head + QStringLiteral("：") + d.detail;
  if (!d.hint.isEmpty()) text += u'\n' + d.hint;
  if (d.partialOutputKept) text += QStringLiteral("\n已经写出来的部分都留在上面了。");
  text += suffix;
  return text;
}

}  // namespace pnd
