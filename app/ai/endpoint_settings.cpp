/*
 * Applies endpoint changes to SettingsService and, where the active client must follow, to its
 * EndpointRegistry. Entries live in two lists, custom and platform, and channelKind decides which
 * one a write goes to, so callers can pass either kind to addEndpoint or updateEndpoint. The
 * registry pointer may be null and is checked before use.
 */
#include "ai/endpoint_settings.h"

#include "core/error_hooks.h"
#include "core/settings_service.h"

#include <QPointer>

namespace pnd {

std::vector<EndpointConfig> EndpointSettings::customEndpoints() const {
  std::vector<EndpointConfig> out;
  // The stored custom list can hold an entry with a channel id, so it is filtered here;
  // allEndpoints returns such an entry too.
  for (const EndpointConfig& e : settings_.customEndpoints())
    if (!e.channelKind()) out.push_back(e);
  return out;
}

std::vector<EndpointConfig> EndpointSettings::allEndpoints() const {
  std::vector<EndpointConfig> out = settings_.customEndpoints();
  for (const EndpointConfig& e : settings_.platformEndpoints()) out.push_back(e);
  return out;
}

QString EndpointSettings::selectedProvider() const { return settings_.selectedProvider(); }

void EndpointSettings::setActiveProvider(const QString& providerId) { settings_.setSelectedProvider(providerId); }

void EndpointSettings::setModelFor(const QString& providerId, const QString& modelId) {
  settings_.setSelectedModelId(providerId, modelId);
}

QString EndpointSettings::modelFor(const QString& providerId) const {
  return settings_.selectedModelId(providerId).value_or(QString());
}

void EndpointSettings::addEndpoint(const EndpointConfig& endpoint) {
  if (endpoint.channelKind()) {
    upsertChannelEndpoint(endpoint);
    return;
  }
  settings_.upsertCustomEndpoint(endpoint);
}

void EndpointSettings::updateEndpoint(const EndpointConfig& endpoint) {
  if (endpoint.channelKind()) {
    upsertChannelEndpoint(endpoint);
    return;
  }
  const auto& stored = settings_.customEndpoints();
  // Guards against an edit that arrives after the endpoint was removed, which the upsert would
  // otherwise bring back.
  if (std::none_of(stored.begin(), stored.end(), [&](const EndpointConfig& e) { return e.id == endpoint.id; })) return;
  settings_.upsertCustomEndpoint(endpoint);
  if (!endpoint.apiKey || endpoint.apiKey->isEmpty()) settings_.storeEndpointKey(endpoint.id, std::nullopt);
}

void EndpointSettings::upsertChannelEndpoint(const EndpointConfig& endpoint) {
  const auto& stored = settings_.customEndpoints();
  if (std::any_of(stored.begin(), stored.end(), [&](const EndpointConfig& e) { return e.id == endpoint.id; })) {
    EndpointRegistry* registry = settings_.registry();
    // The active provider is copied before the removal and put back after it, so swapping a custom
    // entry for a platform one leaves the registry's active provider as it was.
    const QString active = registry ? registry->activeProvider() : QString();
    settings_.removeCustomEndpoint(endpoint.id);
    if (registry) registry->setActiveProvider(active);
  }
  // Written after the custom entry is gone, so the id is not left in both lists, where a search
  // through allEndpoints would meet the custom one first.
  settings_.upsertPlatformEndpoint(endpoint);
}

void EndpointSettings::removeEndpoint(const QString& endpointId) {
  settings_.removeCustomEndpoint(endpointId);
  if (EndpointRegistry* registry = settings_.registry(); registry && registry->activeProvider() == endpointId)
    registry->setActiveProvider(QStringLiteral("free"));
}

// The ids are taken by value because the coroutine may outlive the caller's strings while the save
// is pending.
QCoro::Task<VoidResult> EndpointSettings::saveModelSelection(QString providerId, QString modelId) {
  auto saving = settings_.saveModelChoice(providerId, modelId);
  co_return co_await std::move(saving);
}

EndpointConfig EndpointSettings::activateServerEndpoint(const QString& apiKey, const QString& baseUrl,
                                                        const QString& providerId, const QString& modelId,
                                                        const QString& name, std::optional<QString> deviceId) {
  EndpointConfig e;
  e.id = providerId;
  e.name = name;
  e.baseUrl = baseUrl;
  e.apiKey = apiKey;
  e.protocol = Protocol::openai;
  e.modelId = modelId;
  e.isReasoningModel = false;
  // The device id is attached for the free channel alone; for another provider a passed one is
  // dropped.
  if (providerId == kFreeChannelId) e.deviceId = deviceId;
  // The endpoint is stored first, then selected, then given its model, so the selection refers to
  // an entry that already exists.
  upsertChannelEndpoint(e);
  setActiveProvider(providerId);
  setModelFor(providerId, modelId);
  return e;
}

}  // namespace pnd
