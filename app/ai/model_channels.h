#pragma once

// The model channel services as one unit the composition root builds after
// the settings have filled the client registry: provider health, the
// channel pre-flight, the endpoint and selection operations, the two
// background upkeep helpers and the model switcher. The server seam is
// optional: without it the maker's channels read as offline and custom
// endpoints work fully.
//
// Screens reach the parts through the accessors below, which give null
// while no unit exists (before start-up built it, or after a failed start).

#include "ai/channel_resolver.h"
#include "ai/channel_server.h"
#include "ai/channel_upkeep.h"
#include "ai/endpoint_settings.h"
#include "ai/model_switcher.h"
#include "ai/provider_health.h"

#include <QObject>
#include <functional>
#include <memory>

namespace pnd {

// Told whenever the account behind the channels changes (sign-in,
// sign-out, refresh), so screens that show the account can read it again.
class ChannelAccountSignal : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void changed();
};

class LlmClientRegistry;
class SettingsService;

struct ModelChannelOptions {
  ServerApi* serverApi = nullptr;
  std::function<QString()> deviceId;
  std::chrono::milliseconds probeLimit{10000};
  std::chrono::milliseconds chatLimit{20000};
  // Told the new active client after a switch.
  std::vector<ModelSwitcher::Listener> switchListeners;
};

class ModelChannels {
 public:
  ModelChannels(SettingsService& settings, LlmClientRegistry& registry, ModelChannelOptions options = {});
  ~ModelChannels();
  ModelChannels(const ModelChannels&) = delete;
  ModelChannels& operator=(const ModelChannels&) = delete;

  // Installs the client hooks (channel pre-flight, answered-endpoint
  // record), starts the start-up health check without waiting, then the
  // relay-key sync and the free-channel bootstrap.
  void start();
  // What an account change (sign-in, sign-out, refresh) calls.
  void accountChanged();

  ChannelAccount account() const { return account_; }
  ChannelAccountSignal& accountSignal() { return accountSignal_; }
  ProviderHealthRegistry& health() { return *health_; }
  ChannelEndpointResolver& resolver() { return *resolver_; }
  EndpointSettings& settings() { return settings_; }
  FreeChannelBootstrap& bootstrap() { return *bootstrap_; }
  RelayKeySync& relayKeySync() { return *relay_; }
  ModelSwitcher& switcher() { return *switcher_; }
  LlmClientRegistry& registry() { return registry_; }

 private:
  ChannelAccount account_;
  ChannelAccountSignal accountSignal_;
  LlmClientRegistry& registry_;
  EndpointSettings settings_;
  std::unique_ptr<ProviderHealthRegistry> health_;
  std::unique_ptr<ChannelEndpointResolver> resolver_;
  std::unique_ptr<FreeChannelBootstrap> bootstrap_;
  std::unique_ptr<RelayKeySync> relay_;
  std::unique_ptr<ModelSwitcher> switcher_;
};

// The unit the process runs with, or null.
ModelChannels* modelChannelsOrNull();
ProviderHealthRegistry* providerHealthRegistryOrNull();
ModelSwitcher* modelSwitcherOrNull();
EndpointSettings* settingsServiceOrNull();

}  // namespace pnd
