/*
 * Obtains the address and credential for a keyless channel endpoint and checks them before anyone
 * may use them. resolveOnce joins callers by endpoint id and runs resolve, which passes channels
 * on to resolveChannel; that picks the official or free route, applies the credential policy,
 * records the health result and hands the endpoint to the store callback. The resolver can be
 * destroyed while a call is suspended, so guarded pointers are tested after waiting.
 */
#include "ai/channel_resolver.h"

#include "ai/failure_mapping.h"
#include "ai/provider_health.h"
#include "core/redaction.h"
#include "core/text.h"

namespace pnd {

namespace {

// Rethrowing recovers the concrete type. Server errors get their own branch so that their message
// is redacted while code, HTTP status and network flag are carried over.
AIException asAIException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    return apiErrorToAIException(ApiFailure{redactSecrets(e.message), e.code, e.httpStatus, e.network});
  } catch (...) {
    return toAIException(error);
  }
}

}  // namespace

ChannelEndpointResolver::ChannelEndpointResolver(ChannelAccount account, ProviderHealthRegistry* health,
                                                 StoreChannel store, CredentialPolicy policy, QObject* parent)
    : QObject(parent), account_(account), health_(health), store_(std::move(store)), policy_(std::move(policy)) {}

// The key is the endpoint id alone: a caller that joins a running resolution gets the result
// computed from the first caller's endpoint, even if its own copy differs in other fields.
QCoro::Task<std::optional<EndpointConfig>> ChannelEndpointResolver::resolveOnce(EndpointConfig endpoint) {
  using Run = SharedRun<std::optional<EndpointConfig>>;
  const QString id = endpoint.id;
  // A finished run can still be in the table until its starter resumes and removes it. The isDone
  // test keeps new callers from receiving that old result.
  if (auto it = running_.constFind(id); it != running_.cend() && !(*it)->isDone())
  {
    auto waiting = Run::wait(*it);
    co_return co_await std::move(waiting);
  }
  QPointer<ChannelEndpointResolver> self(this);
  auto run = Run::start([self, endpoint]() -> QCoro::Task<std::optional<EndpointConfig>> {
    if (!self) co_return std::nullopt;
    auto resolving = self->resolve(endpoint);
    co_return co_await std::move(resolving);
  });
  running_.insert(id, run);
  // The failure is held back so that the table entry is removed on success and failure alike
  // before the outcome goes to the caller.
  std::exception_ptr failure;
  std::optional<EndpointConfig> result;
  try {
    auto waiting = Run::wait(run);
    result = co_await std::move(waiting);
  } catch (...) {
    failure = std::current_exception();
  }
  // Compare before removing: if run A is done but its starter has not resumed, a new caller may
  // already have stored run B under the same id, and A's cleanup must leave B in place.
  if (self && self->running_.value(id) == run) self->running_.remove(id);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

QCoro::Task<std::optional<EndpointConfig>> ChannelEndpointResolver::resolve(EndpointConfig endpoint) {
  // A key made of blanks counts as missing. With a real key the endpoint is usable as it stands,
  // which the empty result tells the caller.
  if (!trimmed(endpoint.apiKey.value_or(QString())).isEmpty()) co_return std::nullopt;
  if (endpoint.channelKind()) {
    auto resolving = resolveChannel(endpoint);
    co_return co_await std::move(resolving);
  }
  throw AIException(AIExceptionType::noApiKey,
                    QStringLiteral("还没有填 ") + endpoint.name + QStringLiteral(" 的 API Key。到「设置 → AI 提供商 → ") +
                        endpoint.name + QStringLiteral("」粘贴一把就能用。"),
                    false);
}

QCoro::Task<EndpointConfig> ChannelEndpointResolver::resolveChannel(EndpointConfig endpoint) {
  QPointer<ChannelEndpointResolver> self(this);
  const QString id = endpoint.id;
  if (health_) health_->markTesting(id);
  std::exception_ptr failure;
  EndpointConfig resolved;
  try {
    // Named tasks throughout: g++ 12 destroys temporaries of a co_await
    // expression twice when the awaited call fails.
    auto resolving = isChannelId(id) == ChannelKind::official ? resolveOfficial(endpoint) : resolveFree(endpoint);
    resolved = co_await std::move(resolving);
    const QUrl target(trimmed(resolved.baseUrl));
    // The check runs on the final base address, before the endpoint is stored or returned. A
    // refusal is thrown inside the try block, so it is recorded as a failed test like any other
    // error.
    auto checking = credentialRefusal(policy_, resolved, target);
    const std::optional<AIException> refusal = co_await std::move(checking);
    if (refusal) throw *refusal;
  } catch (...) {
    failure = std::current_exception();
  }
  // The waits above may have outlived the resolver; its health and store members can be used below
  // only once this test has passed.
  if (!self) throw AIException(AIExceptionType::unknown, QStringLiteral("暂时连不上官方通道，稍后再试。"), true);
  if (failure) {
    const AIException error = asAIException(failure);
    if (self->health_) self->health_->recordTestResult(id, false, error.message());
    throw error;
  }
  if (self->health_)
    self->health_->recordTestResult(id, true, QStringLiteral("已连通（资格校验通过，没有真的发 AI 请求）"));
  if (self->store_) self->store_(resolved);
  co_return resolved;
}

QCoro::Task<EndpointConfig> ChannelEndpointResolver::resolveOfficial(EndpointConfig endpoint) {
  // A local copy, because the account is needed again after the first wait, when the resolver may
  // be gone.
  const ChannelAccount account = account_;
  auto verifying = requestOfficialVerify(account, endpoint.modelId);
  const OfficialVerifyReply reply = co_await std::move(verifying);
  auto tokenCall = account.require().accessTokenOrNull();
  const std::optional<QString> token = co_await std::move(tokenCall);
  if (!token || token->isEmpty())
    throw AIException(AIExceptionType::authFailed,
                      QStringLiteral("登录已过期，请重新登录。先去「设置 → 我的账号」登录，再回来用官方模型。"), false);
  // The address from the reply wins over the endpoint's own; with neither, the failure is marked
  // retryable.
  const QString base = !reply.baseUrl.isEmpty() ? reply.baseUrl : endpoint.baseUrl;
  if (base.isEmpty())
    throw AIException(AIExceptionType::unknown, QStringLiteral("暂时连不上官方通道，稍后再试。"), true);
  co_return endpoint.copyWith(*token, base);
}

QCoro::Task<EndpointConfig> ChannelEndpointResolver::resolveFree(EndpointConfig endpoint) {
  const ChannelAccount account = account_;
  auto connecting = connectFreeModel(account, endpoint.modelId);
  const FreeChannelGrant grant = co_await std::move(connecting);
  if (!grant.isUsable())
    throw AIException(AIExceptionType::unknown, QStringLiteral("暂时拿不到公益额度，稍后再试。"), true);
  // A grant may leave out the model, in which case the requested one stays. An unknown device id
  // is passed as an empty string.
  const QString model = grant.modelId.isEmpty() ? endpoint.modelId : grant.modelId;
  co_return endpoint.copyWith(grant.key, grant.baseUrl, model, account.currentDeviceId().value_or(QString()));
}

}  // namespace pnd
