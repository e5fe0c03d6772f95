#pragma once

#include "ai/llm_client.h"
#include "ai/model_catalog.h"
#include "core/endpoint_config.h"

#include <QHash>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

struct ModelAccess;

// Makes the client of an endpoint: anthropic gives an AnthropicClient,
// anything else an OpenAiCompatibleClient.
std::shared_ptr<LlmClient> createLlmClient(const EndpointConfig& config, std::shared_ptr<const ModelAccess> access,
                                           QNetworkAccessManager* http = nullptr, bool skipChannelResolution = false);

// The configured endpoints, the selected one, and one cached client per
// endpoint. The settings service fills it (through EndpointRegistry). Its
// clients share one ModelAccess, whose hooks the composition root fills.
class LlmClientRegistry : public EndpointList {
 public:
  explicit LlmClientRegistry(std::shared_ptr<ModelAccess> access = nullptr);
  ModelAccess& access() { return *access_; }
  const std::shared_ptr<ModelAccess>& sharedAccess() const { return access_; }

  // A provider key for an existing endpoint replaces its key; an empty key
  // removes it (a key the writer cleared must not keep being sent).
  void setProviderKey(const QString& providerId, const QString& key, bool createDefault = true) override;

  std::shared_ptr<LlmClient> clientFor(const QString& id);
  // The selected endpoint's client, else the free channel's, else the
  // no-model client; never null.
  std::shared_ptr<LlmClient> resolveActiveClient();
  QString activeModelId();
  // Whether a streamed request of one of its clients is running.
  bool streamRunning() const;
  // Drops the endpoint and its cached client.
  void remove(const QString& id);
  void dropClient(const QString& id) { clients_.remove(id); }

  // Carried for the assistant's base prompt; not part of client resolution.
  QString projectContextText;

 protected:
  void endpointReplaced(const QString& id) override { clients_.remove(id); }

 private:
  std::shared_ptr<ModelAccess> access_;
  QHash<QString, std::shared_ptr<LlmClient>> clients_;
};

// The catalogue row of the model in use: the active model id, filtered by
// the selected provider unless the selection is "free".
std::optional<PresetModel> currentPresetModel(LlmClientRegistry& registry);

}  // namespace pnd
