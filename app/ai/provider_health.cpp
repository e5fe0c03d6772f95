/*
 * Tests whether a model endpoint answers, words the result in Chinese for the user, and keeps the
 * latest result for each endpoint id. The free coroutines do the network work and turn their
 * errors into a ProbeOutcome, with failure messages passing through failedOutcome, which masks and
 * cuts them. The registry marks an id as testing, awaits a probe, then stores health and message
 * together and emits changed(). Its coroutines can outlive the registry, so after an await they
 * reach it through a QPointer and skip storing once it is gone.
 */
#include "ai/provider_health.h"

#include "ai/failure_mapping.h"
#include "core/http_exchange.h"
#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "ai/model_transport.h"
#include "ai/provider_redaction.h"
#include "core/json.h"
#include "core/redaction.h"
#include "core/text.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTimer>

namespace pnd {

namespace {

const QString kNoAddress = QStringLiteral("这个接口还没填地址，没法测试。");
const QString kBadAddress =
    QStringLiteral("接口地址不对：要以 http:// 或 https:// 开头，后面跟主机名（例如 https://api.example.com/v1）。");

// These labels are shown to the user and also compared as values: failureText() recognises a key
// problem by matching failureLabel against this function's result. Produce such labels here
// instead of retyping the text, or that match silently stops working.
QString labelOf(AIExceptionType type) {
  switch (type) {
    case AIExceptionType::noApiKey: return QStringLiteral("未配置凭据");
    case AIExceptionType::authFailed: return QStringLiteral("登录/密钥失效");
    case AIExceptionType::timeout: return QStringLiteral("超时");
    case AIExceptionType::networkError: return QStringLiteral("网络错误");
    case AIExceptionType::rateLimit: return QStringLiteral("被限流或额度用完");
    case AIExceptionType::serverError: return QStringLiteral("服务端错误");
    case AIExceptionType::unknown: return QStringLiteral("其它错误");
  }
  // Reached only by a value outside the listed cases, for example one cast from an integer; it
  // gets the same label as unknown.
  return QStringLiteral("其它错误");
}

// Server and provider texts may echo the key or the token back.
QString masked(const QString& text, const EndpointConfig& config) {
  // The endpoint's own key is masked by exact match, whatever its shape, since the general
  // patterns only know common key forms. The text is also cut to 600 UTF-16 units, so a whole HTML
  // error page can't end up in the message.
  QStringList secrets;
  if (config.apiKey && !config.apiKey->isEmpty()) secrets << *config.apiKey;
  return redactSecrets(redactProviderText(text, secrets, 600));
}

// Failures go through here so that masking can't be forgotten. The label is optional, and test()
// reads it: kNoReadOnlyProbe leaves the endpoint's health unknown, while any other label, or none,
// counts as failed. The timedOut flag starts false; chatProbe() sets it afterwards.
ProbeOutcome failedOutcome(const EndpointConfig& config, qint64 ms, QString message,
                           std::optional<QString> label = std::nullopt) {
  return ProbeOutcome{false, ms, config.modelId, masked(message, config), std::move(label), false};
}

QString okText(qint64 ms) { return QStringLiteral("通了（") + QString::number(ms) + QStringLiteral(" 毫秒）"); }

}  // namespace

std::optional<QString> probeUrl(const EndpointConfig& config) {
  QString base = trimmed(config.baseUrl);
  if (base.isEmpty() || !base.startsWith(QLatin1String("http"))) return std::nullopt;
  base.remove(QStringLiteral("/v1"));
  return base + QStringLiteral("/v1/models");
}

HeaderList probeHeaders(const EndpointConfig& config) {
  HeaderList headers{qMakePair(QByteArray("content-type"), QByteArray("application/json"))};
  const QByteArray key = config.apiKey.value_or(QString()).toUtf8();
  // This protocol has its own fixed key header and needs a version header, so authStrategy plays
  // no part. The key header is sent even when the key is empty, unlike in the branch below.
  if (config.protocol == Protocol::anthropic) {
    headers.append(qMakePair(QByteArray("x-api-key"), key));
    headers.append(qMakePair(QByteArray("anthropic-version"), QByteArray("2023-06-01")));
    return headers;
  }
  if (key.isEmpty()) return headers;
  if (config.usesXApiKeyHeader())
    headers.append(qMakePair(QByteArray("x-api-key"), key));
  else
    headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + key));
  return headers;
}

// The order of the tests matters: 401, 403 and 429 must be picked out before the general "below
// 500" case, which also takes redirects, so a 302 is reported as a plain HTTP 302 failure. What
// remains is 500 and above.
QString probeStatusMessage(int status) {
  const QString n = QString::number(status);
  if (status == 401 || status == 403) return QStringLiteral("API Key 无效或没有权限（HTTP ") + n + QStringLiteral("）");
  if (status == 429) return QStringLiteral("请求太频繁，请稍后再试（HTTP 429）");
  if (status < 500) return QStringLiteral("接口返回 HTTP ") + n + QStringLiteral("，探活没通过");
  return QStringLiteral("上游服务端错误（HTTP ") + n + QStringLiteral("），请稍后再试");
}

// An exception_ptr can only be inspected by rethrowing it, hence the throw and catch. A null
// pointer, or an exception that is not an AIException, falls through to the network error label.
QString aiExceptionTypeLabel(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const AIException& e) {
    return labelOf(e.type());
  } catch (...) {
  }
  return QStringLiteral("网络错误");
}

// Picks the most specific sentence there is: a fixed retry hint for AI_MODEL, else the classified
// message, else its title, else a line built from the label. The result is not masked here;
// failedOutcome() or the caller's next step has to do that.
QString probeFailureText(const std::exception_ptr& error, bool channel) {
  const QString label = aiExceptionTypeLabel(error);
  const UserFacingError classified = classifyAiError(error, channel);
  if (classified.code() == QLatin1String("AI_MODEL"))
    return QStringLiteral("没连上（") + label +
           QStringLiteral("）。再点一次「测试连接」；要是还不行，去「设置 → AI 提供商」检查接口地址和密钥。");
  // A failure without a sentence of its own still gets one: an empty text
  // would tell the writer nothing.
  QString text = trimmed(classified.message());
  // A provider that answers its error as a JSON body gets its own sentence
  // shown inside ours, not the raw JSON.
  if (text.startsWith(u'{')) {
    // Text that merely starts with a brace but doesn't parse to an object stays as it is.
    // Otherwise the message is looked up under "error" if that is an object, else at the top
    // level: {"error":{"message":"quota used up"}} ends as the label followed by "quota used up".
    if (const auto body = parseJson(text.toUtf8()); body && body->is_object()) {
      const Json& inner = body->contains("error") && (*body)["error"].is_object() ? (*body)["error"] : *body;
      const QString said = inner.contains("message") && inner["message"].is_string()
                               ? trimmed(fromStd(inner["message"].get<std::string>()))
                               : QString();
      text = QStringLiteral("没连上（") + label + QStringLiteral("）") + (said.isEmpty() ? QStringLiteral("。") : QStringLiteral("：") + said);
    }
  }
  if (text.isEmpty()) text = classified.title();
  if (text.isEmpty()) text = QStringLiteral("没连上（") + label + QStringLiteral("）。");
  try {
    if (error) std::rethrow_exception(error);
  } catch (const AIException& e) {
    // Errors of the free channel carry a further hint, which is added directly after the sentence.
    if (e.freeChannel()) return text + classified.toDisplay().hint;
  } catch (...) {
  }
  return text;
}

// Words a failed channel check. A message from the server wins and is shown after masking; without
// one, the HTTP status, then the prefix of the server's code, selects an error type whose standard
// sentence is used. Errors other than ApiError go straight to probeFailureText().
QString connectivityErrorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiError& e) {
    const QString text = trimmed(e.message);
    if (!text.isEmpty()) return redactSecrets(redactProviderText(text, {}, 600));
    // A missing status becomes 0 and so lands in the "below 500" branch, where the code decides:
    // no status with code "42901" is still reported as a rate limit.
    const int status = e.httpStatus.value_or(0);
    const QString code = e.code.value_or(QString());
    AIExceptionType type = AIExceptionType::unknown;
    if (status == 401 || status == 403)
      type = AIExceptionType::authFailed;
    else if (status == 429)
      type = AIExceptionType::rateLimit;
    else if (status < 500)
      type = code.startsWith(QLatin1String("401"))   ? AIExceptionType::authFailed
             : code.startsWith(QLatin1String("429")) ? AIExceptionType::rateLimit
                                                     : AIExceptionType::unknown;
    else
      type = AIExceptionType::serverError;
    return probeFailureText(std::make_exception_ptr(AIException(type, QString(), true)), true);
  } catch (...) {
  }
  return probeFailureText(error, true);
}

// ---- the probes ----------------------------------------------------------------

QCoro::Task<ProbeOutcome> probeEndpoint(ProbeContext context, EndpointConfig config) {
  const auto address = probeUrl(config);
  if (!address) co_return failedOutcome(config, 0, kNoAddress);
  const QUrl url(*address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    co_return failedOutcome(config, 0, kBadAddress, labelOf(AIExceptionType::unknown));

  const ModelAccess fallbackAccess;
  const ModelAccess& access = context.access ? *context.access : fallbackAccess;
  // Declared outside the try block so that a private manager outlives the exchange that uses it;
  // locals are destroyed in reverse order, and a reply must not lose its manager while being read.
  std::unique_ptr<QNetworkAccessManager> own;
  QNetworkAccessManager* http = access.http.data();
  if (!http) {
    own = std::make_unique<QNetworkAccessManager>();
    http = own.get();
  }
  QElapsedTimer watch;
  watch.start();
  try {
    // Named tasks throughout: g++ 12 destroys temporaries of a co_await
    // expression twice when the awaited call fails.
    auto checking = credentialRefusal(access.credentials, config, url);
    // The credential policy is asked before the request exists, so a refused key is never put on
    // the wire. Throwing the refusal sends it through the same catch block as a network failure,
    // which gives it text and label.
    const std::optional<AIException> refusal = co_await std::move(checking);
    if (refusal) throw *refusal;
    auto exchange = HttpExchange::get(http, url, probeHeaders(config));
    ModelLimits limits = access.limits;
    // Changes a copy, so the short probe limit doesn't affect the limits other requests take from
    // the shared access.
    limits.plain = context.probeLimit;
    auto reading = readWholeReply(exchange, limits);
    const WholeReply reply = co_await std::move(reading);
    const qint64 ms = watch.elapsed();
    if (reply.status >= 200 && reply.status < 300)
      co_return ProbeOutcome{true, ms, config.modelId,
                             QStringLiteral("连得上（") + QString::number(ms) + QStringLiteral(" 毫秒，没有真的发 AI 请求）"),
                             std::nullopt, false};
    // A server without a model list is no proof of a broken endpoint. The special label makes
    // test() store unknown instead of failed, and the message points to the live test.
    if (reply.status == 404 || reply.status == 405)
      co_return failedOutcome(config, ms,
                              QStringLiteral("这个接口没法只做探测（服务器返回 ") + QString::number(reply.status) +
                                  QStringLiteral("）—— 想看它能不能出字，请在「自定义接入」里点「测试」。"),
                              kNoReadOnlyProbe);
    // Only a refused key gets a label here, because failureText() needs it to tell a key that was
    // not kept from a wrong one. Other statuses speak through their message alone.
    const bool refused = reply.status == 401 || reply.status == 403;
    co_return failedOutcome(config, ms, probeStatusMessage(reply.status),
                            refused ? std::optional(labelOf(AIExceptionType::authFailed)) : std::nullopt);
  } catch (...) {
    const auto error = std::current_exception();
    co_return failedOutcome(config, watch.elapsed(), probeFailureText(error, false), aiExceptionTypeLabel(error));
  }
}

// Success means that the account call returned without throwing; its result is not used. A missing
// account gives kNoReadOnlyProbe, so test() leaves the health unknown, since nothing was learned
// about the channel.
QCoro::Task<ProbeOutcome> probeChannel(ProbeContext context, EndpointConfig config) {
  if (!context.account.exists())
    co_return failedOutcome(config, 0, QStringLiteral("账号状态还没读出来，暂时校验不了，稍后再试。"), kNoReadOnlyProbe);
  QElapsedTimer watch;
  watch.start();
  try {
    QString message;
    if (config.channelKind() == ChannelKind::official) {
      auto call = requestOfficialVerify(context.account, config.modelId);
      co_await std::move(call);
      message = QStringLiteral("已连通（服务端只读资格校验通过，没有发 AI 请求）");
    } else {
      auto call = probeFreeModel(context.account, config.modelId);
      co_await std::move(call);
      message = QStringLiteral("已连通（服务端只读判定通过，没有发 AI 请求）");
    }
    co_return ProbeOutcome{true, watch.elapsed(), config.modelId, message, std::nullopt, false};
  } catch (...) {
    co_return failedOutcome(config, watch.elapsed(), connectivityErrorText(std::current_exception()));
  }
}

QCoro::Task<QString> sendHiProbe(LlmClient& client, CancelToken cancel) {
  QList<ChatMessage> hi;
  hi.append(ChatMessage::user(QStringLiteral("Hi")));
  auto call = client.text(5, std::move(hi), 0.7, cancel);
  co_return co_await std::move(call);
}

QCoro::Task<ProbeOutcome> chatProbe(ProbeContext context, EndpointConfig config,
                                    std::optional<std::chrono::milliseconds> limit) {
  const bool channel = config.channelKind().has_value();
  std::shared_ptr<LlmClient> client;
  try {
    client = createLlmClient(config, context.access, context.access ? context.access->http.data() : nullptr, true);
  } catch (...) {
    // Nothing was sent yet, so the latency is 0, and there is no client to close.
    const auto error = std::current_exception();
    co_return failedOutcome(config, 0, probeFailureText(error, channel), aiExceptionTypeLabel(error));
  }
  CancelToken cancel;
  // The flag is shared between the timer's handler and this coroutine. It is the only way to tell
  // a cancel caused by the limit from another failure, because both arrive below as an exception.
  auto timedOut = std::make_shared<bool>(false);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [cancel, timedOut] {
    *timedOut = true;
    cancel.cancel();
  });
  if (limit) timer.start(*limit);
  QElapsedTimer watch;
  watch.start();
  ProbeOutcome outcome;
  try {
    // The scope ends with the try block, on success and on failure alike, and so before the client
    // is closed.
    PurposeScope purpose(*client, QStringLiteral("connectivity_test"));
    auto call = sendHiProbe(*client, cancel);
    co_await std::move(call);
    outcome = ProbeOutcome{true, watch.elapsed(), config.modelId, QStringLiteral("连接成功"), std::nullopt, false};
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    // Cancelling makes the call fail with an error that says nothing about the time, so it is
    // replaced by a timeout error: a limit of 20000 ms is worded as 20 seconds. Reading limit is
    // valid here because the timer, which alone sets the flag, starts only when a limit exists.
    if (*timedOut)
      error = std::make_exception_ptr(
          ModelTimeoutError(QStringLiteral("连接超时：等了 ") + QString::number(limit->count() / 1000) +
                                QStringLiteral(" 秒没有响应"),
                            *limit));
    outcome = failedOutcome(config, watch.elapsed(), probeFailureText(error, channel), aiExceptionTypeLabel(error));
    outcome.timedOut = *timedOut;
  }
  // Both outcomes come through here, since neither branch above returns; that is what guarantees
  // that the client is closed.
  timer.stop();
  client->close();
  co_return outcome;
}

// ---- the registry ----------------------------------------------------------------

ProviderHealthRegistry::ProviderHealthRegistry(ProbeContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {}

ProviderHealth ProviderHealthRegistry::healthOf(const QString& id) const {
  return health_.value(id, ProviderHealth::unknown);
}

// None means that no message is stored, which is the case for an id never tested, cleared, or
// being tested now.
std::optional<QString> ProviderHealthRegistry::messageFor(const QString& id) const {
  const auto it = messages_.constFind(id);
  if (it == messages_.cend()) return std::nullopt;
  return *it;
}

void ProviderHealthRegistry::clear(const QString& id) {
  health_.remove(id);
  messages_.remove(id);
  Q_EMIT changed();
}

// The old message goes away together with the old health, so a running test is never shown beside
// the previous test's text.
void ProviderHealthRegistry::markTesting(const QString& id) {
  health_.insert(id, ProviderHealth::testing);
  messages_.remove(id);
  Q_EMIT changed();
}

// Both maps are updated before the signal, so a slot that reads health and message from changed()
// sees a matching pair.
void ProviderHealthRegistry::store(const QString& id, ProviderHealth health, const QString& message) {
  health_.insert(id, health);
  messages_.insert(id, message);
  Q_EMIT changed();
}

QString ProviderHealthRegistry::failureText(const EndpointConfig& config, const ProbeOutcome& outcome) const {
  // Only a failure about the key: a server that is down says so itself.
  const bool noKey = !config.apiKey || config.apiKey->isEmpty();
  const bool aboutTheKey = outcome.failureLabel == labelOf(AIExceptionType::authFailed) ||
                           outcome.failureLabel == labelOf(AIExceptionType::noApiKey);
  // A key that is absent now and known not to be kept gets the "not saved" text instead of
  // "invalid key", which would mislead. Without a keyKept callback, the outcome's own message is
  // used.
  if (noKey && aboutTheKey && context_.keyKept && !context_.keyKept(config.id)) return kKeyNotSaved;
  return outcome.message.isEmpty() ? kUnknownFailure : outcome.message;
}

ProviderHealth ProviderHealthRegistry::recordTestResult(const QString& id, bool ok, const QString& message) {
  const QString text = !message.isEmpty() ? message : ok ? QStringLiteral("通了") : kUnknownFailure;
  store(id, ok ? ProviderHealth::ok : ProviderHealth::failed, text);
  return healthOf(id);
}

// Channel ids are checked through the account, others by the model list request. Id and context
// are copied into the coroutine so that neither depends on the registry after the await.
QCoro::Task<ProviderHealth> ProviderHealthRegistry::test(EndpointConfig config) {
  QPointer<ProviderHealthRegistry> self(this);
  const QString id = config.id;
  markTesting(id);
  const ProbeContext context = context_;
  ProbeOutcome outcome;
  try {
    // No co_await inside a conditional expression: g++ 12 miscompiles it.
    auto probing = isChannelId(id) ? probeChannel(context, config) : probeEndpoint(context, config);
    outcome = co_await std::move(probing);
  } catch (...) {
    if (!self) co_return ProviderHealth::failed;
    self->store(id, ProviderHealth::failed, probeFailureText(std::current_exception(), isChannelId(id).has_value()));
    co_return self->healthOf(id);
  }
  if (!self) co_return ProviderHealth::unknown;
  // Three results, not two: a failure labelled kNoReadOnlyProbe becomes unknown and keeps its own
  // message, for example after a 404, while other failures get their text from failureText().
  const ProviderHealth health = outcome.ok                               ? ProviderHealth::ok
                                : outcome.failureLabel == kNoReadOnlyProbe ? ProviderHealth::unknown
                                                                           : ProviderHealth::failed;
  QString message = outcome.message;
  if (!outcome.ok && health == ProviderHealth::failed)
    message = self->failureText(config, outcome);
  else if (message.isEmpty())
    message = outcome.ok ? okText(outcome.latencyMs) : kUnknownFailure;
  self->store(id, health, message);
  co_return self->healthOf(id);
}

// The caller receives the outcome even if the registry was destroyed meanwhile; only storing is
// skipped. On success the stored text is the one with the latency, not the outcome's message.
QCoro::Task<ProbeOutcome> ProviderHealthRegistry::runChatTest(EndpointConfig config) {
  QPointer<ProviderHealthRegistry> self(this);
  const QString id = config.id;
  markTesting(id);
  const std::optional<std::chrono::milliseconds> limit = context_.chatLimit;
  auto probing = chatProbe(context_, config, limit);
  const ProbeOutcome outcome = co_await std::move(probing);
  if (!self) co_return outcome;
  if (outcome.ok)
    self->store(id, ProviderHealth::ok, okText(outcome.latencyMs));
  else
    self->store(id, ProviderHealth::failed, self->failureText(config, outcome));
  co_return outcome;
}

QCoro::Task<ProviderHealth> ProviderHealthRegistry::testAndRead(EndpointConfig config) {
  QPointer<ProviderHealthRegistry> self(this);
  // Taken before config is moved away, as the id is needed after the test to read the stored
  // health.
  const QString id = config.id;
  auto testing = runChatTest(std::move(config));
  co_await std::move(testing);
  co_return self ? self->healthOf(id) : ProviderHealth::unknown;
}

QCoro::Task<void> ProviderHealthRegistry::seed(std::vector<EndpointConfig> endpoints) {
  std::vector<std::shared_ptr<SharedRun<ProviderHealth>>> runs;
  QPointer<ProviderHealthRegistry> self(this);
  for (const EndpointConfig& e : endpoints)
    runs.push_back(SharedRun<ProviderHealth>::start([self, e]() -> QCoro::Task<ProviderHealth> {
      // The lambda holds the QPointer, not this, so a run that starts after the registry is gone
      // ends with unknown.
      if (!self) co_return ProviderHealth::unknown;
      auto testing = self->test(e);
      co_return co_await std::move(testing);
    }));
  // The runs were all started above, so waiting in list order costs no extra time: with tests of
  // 1, 5 and 2 seconds the loop ends after about 5. A run that throws is swallowed so that the
  // remaining ones are still awaited.
  for (const auto& run : runs) {
    try {
      auto waiting = SharedRun<ProviderHealth>::wait(run);
      co_await std::move(waiting);
    } catch (...) {
    }
  }
}

}  // namespace pnd
