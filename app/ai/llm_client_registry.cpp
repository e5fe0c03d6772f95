/*
 * Turns configured endpoints into model clients, each made when first asked for and then cached by
 * endpoint id. A client keeps the configuration it was made with, so a changed or removed endpoint
 * must also lose its cached client. The selected endpoint is looked up through the same cache,
 * with fallbacks when it yields no client.
 */
#include "ai/llm_client_registry.h"

#include "ai/anthropic_client.h"
#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"

namespace pnd {

std::shared_ptr<LlmClient> createLlmClient(const EndpointConfig& config, std::shared_ptr<const ModelAccess> access,
                                           QNetworkAccessManager* http, bool skipChannelResolution) {
  if (config.protocol == Protocol::anthropic) return AnthropicClient::create(config, std::move(access), http);
  return OpenAiCompatibleClient::create(config, std::move(access), http, skipChannelResolution);
}

LlmClientRegistry::LlmClientRegistry(std::shared_ptr<ModelAccess> access)
    : access_(access ? std::move(access) : std::make_shared<ModelAccess>()) {}

bool LlmClientRegistry::streamRunning() const { return access_ && access_->streamRunning(); }

// An existing endpoint is changed through a copy, so its other settings survive, and an empty key
// is stored as no key. An unknown id gets a default endpoint only for a non-empty key, with
// `createDefault` set and an id other than "free"; otherwise nothing happens.
void LlmClientRegistry::setProviderKey(const QString& providerId, const QString& key, bool createDefault) {
  if (auto existing = endpointById(providerId)) {
    EndpointConfig updated = *existing;
    if (key.isEmpty())
      updated.apiKey.reset();
    else
      updated.apiKey = key;
    upsert(updated);
    return;
  }
  if (!key.isEmpty() && providerId != QLatin1String("free") && createDefault)
    upsert(defaultProviderEndpoint(providerId, key));
}

// Gives null for an unknown id and also when making the client throws. A failure is not cached, so
// the next call tries again.
std::shared_ptr<LlmClient> LlmClientRegistry::clientFor(const QString& id) {
  if (auto it = clients_.constFind(id); it != clients_.constEnd()) return *it;
  const auto endpoint = endpointById(id);
  if (!endpoint) return nullptr;
  try {
    auto client = createLlmClient(*endpoint, access_);
    clients_.insert(id, client);
    return client;
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<LlmClient> LlmClientRegistry::resolveActiveClient() {
  if (auto c = clientFor(activeProvider())) return c;
  if (auto c = clientFor(kFreeChannelId)) return c;
  return NoModelClient::shared();
}

QString LlmClientRegistry::activeModelId() { return resolveActiveClient()->config().modelId; }

void LlmClientRegistry::remove(const QString& id) {
  // EndpointList keeps no removal of its own; rebuild without the entry.
  std::vector<EndpointConfig> kept;
  for (const EndpointConfig& e : endpoints())
    if (e.id != id) kept.push_back(e);
  // Read before the reset below, which replaces the selection along with the list.
  const QString active = activeProvider();
  // Assigns the base part alone: the cached clients and the shared access stay, so the other
  // endpoints keep their clients.
  static_cast<EndpointList&>(*this) = EndpointList();
  for (const EndpointConfig& e : kept) EndpointList::upsert(e);
  setActiveProvider(active);
  clients_.remove(id);
}

std::optional<PresetModel> currentPresetModel(LlmClientRegistry& registry) {
  const QString modelId = registry.activeModelId();
  const QString selected = registry.activeProvider();
  // No filter means the model id is looked up across providers.
  const std::optional<QString> filter = selected == QLatin1String("free") ? std::nullopt : std::optional(selected);
  return ModelCatalog::instance().findPresetModel(modelId, filter);
}

}  // namespace pnd
