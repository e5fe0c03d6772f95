#pragma once

// The one way the model screens and the channel services change which
// endpoints exist, which one is active and which model each provider uses.
// Each change keeps three things in step: the settings (settings.json, keys
// never in it), the client registry with its cached clients, and a custom
// endpoint's key in protected storage (endpoint_key_<id>). A channel
// endpoint's key (the account token or the free grant) is never written to
// protected storage.

#include "core/endpoint_config.h"
#include "core/mutation_result.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

namespace pnd {

class SettingsService;

class EndpointSettings {
 public:
  explicit EndpointSettings(SettingsService& settings) : settings_(settings) {}
  SettingsService& service() const { return settings_; }

  // The user's endpoints without the channel ids, in stored order.
  std::vector<EndpointConfig> customEndpoints() const;
  // The user's endpoints as stored, then the channel endpoints.
  std::vector<EndpointConfig> allEndpoints() const;
  QString selectedProvider() const;

  void setActiveProvider(const QString& providerId);
  void setModelFor(const QString& providerId, const QString& modelId);
  // "" when no model is remembered for the provider.
  QString modelFor(const QString& providerId) const;

  void addEndpoint(const EndpointConfig& endpoint);
  // Nothing for a custom id that is not stored; an empty key deletes the
  // stored one.
  void updateEndpoint(const EndpointConfig& endpoint);
  // Stores a channel endpoint (dropping a custom entry of the same id).
  void upsertChannelEndpoint(const EndpointConfig& endpoint);
  // Drops the custom endpoint, its client and its stored key; the registry
  // falls back to "free" when it was the active one.
  void removeEndpoint(const QString& endpointId);

  // Waits for the save; on failure puts the previous selection back and
  // answers "模型设置保存失败".
  QCoro::Task<VoidResult> saveModelSelection(QString providerId, QString modelId);

  // Stores an endpoint issued by the maker's server as the active channel
  // endpoint, with its model remembered.
  EndpointConfig activateServerEndpoint(const QString& apiKey, const QString& baseUrl, const QString& providerId,
                                        const QString& modelId, const QString& name,
                                        std::optional<QString> deviceId = std::nullopt);

 private:
  SettingsService& settings_;
};

}  // namespace pnd
