/*
 * Changes the active model as a small transaction: test the candidate, apply it to the client
 * registry, save the choice, and put the registry back if applying or saving fails. Separate
 * helpers snapshot and restore the stored selection, and read the current one with a fallback to
 * the registry. Another obtains a server-issued endpoint for a channel model when the menu's
 * endpoints hold none that fits. The asynchronous steps can outlast the objects that began them,
 * so they work on copies and guarded pointers where shown.
 */
#include "ai/model_switcher.h"

#include "ai/endpoint_settings.h"
#include "ai/model_menu_sections.h"
#include "ai/llm_client_registry.h"
#include "core/text.h"

#include <QPointer>

namespace pnd {

ModelSwitcher::ModelSwitcher(LlmClientRegistry& registry, Tester tester, std::vector<Listener> listeners, Saver saver,
                             QObject* parent)
    : QObject(parent),
      registry_(registry),
      tester_(std::move(tester)),
      listeners_(std::move(listeners)),
      saver_(std::move(saver)) {}

// Listeners run synchronously in list order. One that throws stops the rest, and switchTo answers
// that with a rollback.
void ModelSwitcher::notifyListeners(const std::shared_ptr<LlmClient>& client) {
  for (const Listener& l : listeners_) l(client);
}

// Used to undo a switch. endpoint is the target as it was before; if it is also the provider being
// restored, the remembered provider endpoint is written instead. The upsert comes first so that
// the client resolved afterwards is built from the restored config.
void ModelSwitcher::select(const QString& providerId, const std::optional<EndpointConfig>& providerEndpoint,
                           const EndpointConfig& endpoint) {
  if (providerEndpoint && providerId == endpoint.id)
    registry_.upsert(*providerEndpoint);
  else
    registry_.upsert(endpoint);
  registry_.setActiveProvider(providerId);
  notifyListeners(registry_.resolveActiveClient());
}

// Example: A is active and B holds model m2. Switching to B with m3 tests a copy of B with m3,
// then stores it and activates B. If saving fails, B goes back to m2, A becomes active again, and
// the listeners are told A's client.
QCoro::Task<ModelSwitchResult> ModelSwitcher::switchTo(QString providerId, QString modelId) {
  if (switching_) co_return ModelSwitchResult::failure(kSwitchBusy);
  const QString previousProvider = registry_.activeProvider();
  const std::optional<EndpointConfig> previousEndpoint = registry_.endpointById(previousProvider);
  const std::optional<EndpointConfig> target = registry_.endpointById(providerId);
  if (!target) co_return ModelSwitchResult::failure(kSwitchNoProvider);
  const QString model = trimmed(modelId);
  if (model.isEmpty()) co_return ModelSwitchResult::failure(kSwitchNoModel);
  // A copy with only the model replaced; the registry keeps the old endpoint until the test has
  // passed.
  const EndpointConfig candidate = target->copyWith(std::nullopt, std::nullopt, model);
  // Set after the early returns, so they need not clear it. There is no suspension between the
  // busy check and this line, so a second call on the same thread cannot slip in.
  switching_ = true;
  QPointer<ModelSwitcher> self(this);

  // Puts the registry back; `switching` is cleared even when that throws.
  const auto rollBack = [&](const QString& message) {
    try {
      self->select(previousProvider, previousEndpoint, *target);
    } catch (...) {
      self->switching_ = false;
      throw;
    }
    self->switching_ = false;
    return ModelSwitchResult::failure(message);
  };

  ProbeOutcome outcome;
  bool threw = false;
  try {
    auto testing = tester_(candidate);
    outcome = co_await std::move(testing);
  } catch (...) {
    threw = true;
  }
  // The switcher may be destroyed during the wait. This check must come before members are
  // touched, which is why the catch above only sets a flag.
  if (!self) co_return ModelSwitchResult::failure(kSwitchThrew);
  if (threw) co_return rollBack(kSwitchThrew);
  // A failed test has changed nothing in the registry, so clearing the flag is enough. The timeout
  // mark is passed on with the message.
  if (!outcome.ok) {
    switching_ = false;
    co_return ModelSwitchResult::failure(outcome.message, outcome.timedOut);
  }
  try {
    // The new config must be stored before the client is resolved, or listeners would get one with
    // the old model.
    registry_.upsert(candidate);
    registry_.setActiveProvider(providerId);
    notifyListeners(registry_.resolveActiveClient());
  } catch (...) {
    threw = true;
  }
  if (threw) co_return rollBack(kSwitchThrew);

  // Empty after the try means the saver threw, which is handled like a reported failure.
  std::optional<VoidResult> saved;
  try {
    auto saving = saver_(providerId, candidate.modelId);
    saved = co_await std::move(saving);
  } catch (...) {
  }
  // With the switcher gone its members are out of reach, so this path reports the failure without
  // a rollback.
  if (!self) co_return ModelSwitchResult::failure(kSwitchNotSaved);
  if (!saved || saved->isFailure()) co_return rollBack(kSwitchNotSaved);
  switching_ = false;
  co_return ModelSwitchResult::succeeded();
}

// Uses the health registry while it lives and probes directly with the stored context otherwise.
ModelSwitcher::Tester testSwitchTarget(QPointer<ProviderHealthRegistry> health, ProbeContext direct) {
  return [health, direct](EndpointConfig endpoint) -> QCoro::Task<ProbeOutcome> {
    // Copies: the function object may be gone before the test ends.
    const QPointer<ProviderHealthRegistry> registry = health;
    const ProbeContext context = direct;
    auto testing = registry ? registry->runChatTest(std::move(endpoint)) : chatProbe(context, std::move(endpoint));
    co_return co_await std::move(testing);
  };
}

// Must be taken before the settings change, since it records what to return to. Without a previous
// or target id the matching fields stay empty, and an id not in the list leaves targetEndpoint
// unset.
ProviderSwitchPlan ProviderSwitchPlan::create(const EndpointSettings& settings, const QString& targetProviderId) {
  ProviderSwitchPlan plan;
  plan.previousProviderId = settings.selectedProvider();
  if (!plan.previousProviderId.isEmpty()) plan.previousModelId = settings.modelFor(plan.previousProviderId);
  plan.targetProviderId = targetProviderId;
  if (!targetProviderId.isEmpty()) {
    plan.targetPreviousModelId = settings.modelFor(targetProviderId);
    for (const EndpointConfig& e : settings.allEndpoints())
      if (e.id == targetProviderId) {
        plan.targetEndpoint = e;
        break;
      }
  }
  return plan;
}

// The target's model is compared separately only when the target differs from the previous
// provider; otherwise the check above has covered it.
bool ProviderSwitchPlan::needsRestore(const EndpointSettings& settings) const {
  if (settings.selectedProvider() != previousProviderId) return true;
  if (settings.modelFor(previousProviderId) != previousModelId) return true;
  if (targetProviderId.isEmpty() || targetProviderId == previousProviderId) return false;
  return settings.modelFor(targetProviderId) != targetPreviousModelId;
}

void ProviderSwitchPlan::restore(EndpointSettings& settings) const {
  // Only a channel endpoint can have been re-issued by the preparation; a
  // custom endpoint put through the channel path would leave the custom list
  // and lose its stored key.
  if (targetEndpoint && targetEndpoint->channelKind()) settings.upsertChannelEndpoint(*targetEndpoint);
  // Say the snapshot holds A with m1 and target B with m2, and B with m3 is now selected: this
  // selects A, sets A to m1 and B back to m2.
  settings.setActiveProvider(previousProviderId);
  if (!previousProviderId.isEmpty()) settings.setModelFor(previousProviderId, previousModelId);
  if (!targetProviderId.isEmpty() && targetProviderId != previousProviderId)
    settings.setModelFor(targetProviderId, targetPreviousModelId);
}

// The pair is model first, then provider. The registry fills in only a missing model, so the
// provider can be empty beside a known model. A throwing registry counts as having no model.
std::pair<QString, QString> resolveSelectedModel(const EndpointSettings* settings, LlmClientRegistry* registry) {
  const QString provider = settings ? settings->selectedProvider() : QString();
  QString model = provider.isEmpty() || !settings ? QString() : settings->modelFor(provider);
  if (model.isEmpty() && registry) {
    try {
      model = registry->activeModelId();
    } catch (...) {
      model.clear();
    }
  }
  return {model, provider};
}

}  // namespace pnd

namespace pnd {

// None means the endpoint is ready; a string is the message to show. Arguments are taken by value
// because the coroutine suspends, but settings is a plain pointer and must outlive the waits.
QCoro::Task<std::optional<QString>> prepareChannelEndpoint(ChannelAccount account, EndpointSettings* settings,
                                                           ModelMenuEntry entry,
                                                           std::vector<EndpointConfig> menuEndpoints,
                                                           QString officialStatusBase) {
  const auto find = [&](const QString& id) -> std::optional<EndpointConfig> {
    for (const EndpointConfig& e : menuEndpoints)
      if (e.id == id) return e;
    return std::nullopt;
  };
  if (entry.channelId == kCustomChannelId) {
    if (!find(entry.endpointId)) co_return QStringLiteral("这个模型对应的接入已经不在了（可能刚被删掉）。");
    co_return std::nullopt;
  }
  // Channel endpoints are stored under their channel id. One that already has an address, a key
  // and this exact model is reused without a server request; another model needs a new grant.
  if (const auto issued = find(entry.channelId); issued && !trimmed(issued->baseUrl).isEmpty() &&
                                                 !issued->apiKey.value_or(QString()).isEmpty() &&
                                                 issued->modelId == entry.modelId)
    co_return std::nullopt;
  if (!account.exists())
    co_return QStringLiteral("账号状态还没读出来，官方 / 公益的模型暂时用不了；先看「自定义接入」里的模型。");
  if (!settings) co_return QStringLiteral("暂时切换不了模型，稍后再试。");
  if (entry.channelId != kOfficialChannelId) {
    auto connecting = connectFreeModel(account, entry.modelId);
    const FreeChannelGrant grant = co_await std::move(connecting);
    if (!grant.isUsable()) co_return QStringLiteral("公益模型暂时不可用，稍后再试。");
    // The server may grant another model than the one asked for; its id wins, and the entry's id
    // is used only when the grant names none. The display name still comes from the entry.
    settings->activateServerEndpoint(grant.key, grant.baseUrl, kFreeChannelId,
                                     grant.modelId.isEmpty() ? entry.modelId : grant.modelId,
                                     QStringLiteral("公益 · ") + entry.displayName, account.currentDeviceId());
    co_return std::nullopt;
  }
  auto verifying = requestOfficialVerify(account, entry.modelId);
  const OfficialVerifyReply reply = co_await std::move(verifying);
  // Fetched after the verify reply, so the token does not age during that request. It is stored as
  // the endpoint's key.
  auto tokenCall = account.require().accessTokenOrNull();
  const std::optional<QString> token = co_await std::move(tokenCall);
  if (!token || token->isEmpty())
    co_return QStringLiteral("登录已过期，请重新登录。入口在「设置 → 我的账号」，登录后再回来切换模型。");
  // The address in the verify reply wins over the one the caller passed in; with neither, nothing
  // is stored.
  const QString base = !reply.baseUrl.isEmpty() ? reply.baseUrl : officialStatusBase;
  if (base.isEmpty()) co_return QStringLiteral("官方服务暂时不可用，稍后再试。");
  settings->activateServerEndpoint(*token, base, kOfficialChannelId, entry.modelId,
                                   QStringLiteral("Pendraleth 官方 · ") + entry.displayName);
  co_return std::nullopt;
}

}  // namespace pnd
