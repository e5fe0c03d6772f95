/*
 * Wires the model channel services together over one settings object and one client registry, and
 * publishes the newest unit through a process-wide pointer. Construction only connects the parts;
 * start() then installs the hooks through which clients reach the resolver and the health record,
 * and sets the background work going. The destructor takes the hooks out again, because the access
 * object belongs to the registry and not to this unit.
 */
#include "ai/model_channels.h"

#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"

namespace pnd {

namespace {
// Not owning: set at the end of the constructor and cleared by the destructor of the same unit.
ModelChannels* gCurrent = nullptr;
}

// The lambdas that capture this use settings_, which is declared before the parts holding them and
// so is destroyed after them. The settings and registry passed in must outlive the unit.
ModelChannels::ModelChannels(SettingsService& settings, LlmClientRegistry& registry, ModelChannelOptions options)
    : account_{options.serverApi, options.deviceId}, registry_(registry), settings_(settings) {
  ProbeContext context{account_, registry.sharedAccess(), options.probeLimit, options.chatLimit};
  // Set before the context is handed on, so the health registry and the switch test both receive
  // it.
  context.keyKept = [&settings](const QString& id) { return settings.endpointKeyKept(id); };
  health_ = std::make_unique<ProviderHealthRegistry>(context);
  resolver_ = std::make_unique<ChannelEndpointResolver>(
      account_, health_.get(), [this](const EndpointConfig& e) { settings_.upsertChannelEndpoint(e); },
      registry.access().credentials);
  bootstrap_ = std::make_unique<FreeChannelBootstrap>(account_, settings_);
  relay_ = std::make_unique<RelayKeySync>(account_, registry);
  switcher_ = std::make_unique<ModelSwitcher>(
      registry, testSwitchTarget(health_.get(), context), std::move(options.switchListeners),
      [this](QString provider, QString model) { return settings_.saveModelSelection(provider, model); });
  // Published last: if building a part throws, the accessors do not point at a half-built unit.
  gCurrent = this;
}

// The hooks go before the members are destroyed. The comparison keeps an older unit from clearing
// the pointer of a newer one.
ModelChannels::~ModelChannels() {
  ModelAccess& access = registry_.access();
  access.channelResolver = nullptr;
  access.clientUsed = nullptr;
  if (gCurrent == this) gCurrent = nullptr;
}

void ModelChannels::start() {
  ModelAccess& access = registry_.access();
  // Guarded pointers instead of this: a hook that runs after its part is gone finds null and keeps
  // the config, or records nothing.
  QPointer<ChannelEndpointResolver> resolver = resolver_.get();
  access.channelResolver = [resolver](EndpointConfig e) -> QCoro::Task<std::optional<EndpointConfig>> {
    const QPointer<ChannelEndpointResolver> r = resolver;
    if (!r) co_return std::nullopt;
    auto resolving = r->resolveOnce(std::move(e));
    co_return co_await std::move(resolving);
  };
  QPointer<ProviderHealthRegistry> health = health_.get();
  access.clientUsed = [health](const QString& id) {
    if (health) health->recordTestResult(id, true);
  };
  spawnGuarded(health_->seed(settings_.allEndpoints()), QStringLiteral("ProviderHealthRegistry.seed"));
  relay_->start();
  bootstrap_->start();
}

// The signal comes last, after both helpers have been told.
void ModelChannels::accountChanged() {
  relay_->accountChanged();
  bootstrap_->accountChanged();
  Q_EMIT accountSignal_.changed();
}

ModelChannels* modelChannelsOrNull() { return gCurrent; }
ProviderHealthRegistry* providerHealthRegistryOrNull() { return gCurrent ? &gCurrent->health() : nullptr; }
ModelSwitcher* modelSwitcherOrNull() { return gCurrent ? &gCurrent->switcher() : nullptr; }
EndpointSettings* settingsServiceOrNull() { return gCurrent ? &gCurrent->settings() : nullptr; }

}  // namespace pnd
