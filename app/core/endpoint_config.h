#pragma once

// One place a model can be reached, and the endpoint list the settings
// service fills at load. Keys never travel with the stored form: settings.json
// holds savedJson() (apiKey always ""), the key lives in protected storage.

#include "core/enum_names.h"
#include "core/json.h"

#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pnd {

inline const QString kOfficialChannelId = QStringLiteral("pendraleth-official");
inline const QString kFreeChannelId = QStringLiteral("pendraleth-free");

enum class ChannelKind { official, free };
// pendraleth-official -> official, pendraleth-free -> free, else nothing.
std::optional<ChannelKind> isChannelId(const QString& id);

// Thrown by EndpointConfig::fromJson when a present key has the wrong type;
// the settings reader stops reading the file at that point.
class EndpointJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EndpointConfig {
 public:
  QString id;
  QString name;
  QString baseUrl;
  std::optional<QString> apiKey;
  Protocol protocol = Protocol::openai;
  QString modelId;
  // none or "bearer": Authorization: Bearer <key>; "x-api-key" (any case): an x-api-key header.
  std::optional<QString> authStrategy;
  bool isReasoningModel = false;
  std::optional<QString> deviceId;

  // Which of the maker's two channels this endpoint is, by its id (see
  // isChannelId); none for every other endpoint.
  std::optional<ChannelKind> channelKind() const { return isChannelId(id); }

  // A copy with the given fields replaced; an absent argument keeps the field.
  EndpointConfig copyWith(std::optional<QString> apiKey = std::nullopt, std::optional<QString> baseUrl = std::nullopt,
                          std::optional<QString> modelId = std::nullopt,
                          std::optional<QString> deviceId = std::nullopt) const;

  // Keys in order: id, name, baseUrl, apiKey (when present), protocol,
  // modelId, authStrategy (when present), isReasoningModel, deviceId (when
  // present). Holds the key: never write this form to a file.
  Json toJson() const;
  // The stored form: apiKey "", no authStrategy, isReasoningModel false.
  Json savedJson() const;
  // id falls back to name; unknown protocol gives openai; deviceId trimmed,
  // empty gives none. Throws EndpointJsonError for a present key of the wrong
  // type or a non-object.
  static EndpointConfig fromJson(const Json& json);

  // Compares id, name, baseUrl, protocol, modelId, authStrategy and
  // isReasoningModel; apiKey and deviceId are not compared.
  bool equals(const EndpointConfig& other) const;
  bool operator==(const EndpointConfig& other) const { return equals(other); }

  // "EndpointConfig(id: …, name: …, protocol: openai, modelId: …)"; never the key.
  QString toString() const;

  // True when the key is sent in an x-api-key header.
  bool usesXApiKeyHeader() const;
};

// The public API address of a provider's default endpoint (build-time values).
QString defaultProviderBaseUrl(const QString& providerId);
// The default endpoint made for a provider key (id and name = provider id).
EndpointConfig defaultProviderEndpoint(const QString& providerId, const QString& key);

// What the settings service needs of the model client registry. The AI
// module's registry derives from EndpointList below (and drops its cached
// client in endpointReplaced); tests use EndpointList itself.
class EndpointRegistry {
 public:
  virtual ~EndpointRegistry() = default;
  // Replaces the first endpoint with the same id, or appends it.
  virtual void upsert(const EndpointConfig& endpoint) = 0;
  virtual std::optional<EndpointConfig> endpointById(const QString& id) const = 0;
  // Drops every endpoint with this id.
  virtual void removeEndpoint(const QString& id) = 0;
  // An existing endpoint of that id gets the key (an empty key keeps the old
  // one); otherwise a non-empty key for any provider but "free" creates the
  // provider's default endpoint when allowed.
  virtual void setProviderKey(const QString& providerId, const QString& key, bool createDefault = true) = 0;
  virtual QString activeProvider() const = 0;
  virtual void setActiveProvider(const QString& providerId) = 0;
  virtual std::vector<EndpointConfig> endpoints() const = 0;
};

class EndpointList : public EndpointRegistry {
 public:
  void upsert(const EndpointConfig& endpoint) override;
  std::optional<EndpointConfig> endpointById(const QString& id) const override;
  void removeEndpoint(const QString& id) override;
  void setProviderKey(const QString& providerId, const QString& key, bool createDefault = true) override;
  QString activeProvider() const override { return activeProvider_; }
  void setActiveProvider(const QString& providerId) override { activeProvider_ = providerId; }
  std::vector<EndpointConfig> endpoints() const override { return endpoints_; }

 protected:
  // Called after the endpoint of `id` was added, replaced or removed (drop its cached client here).
  virtual void endpointReplaced(const QString& id) {}

 private:
  std::vector<EndpointConfig> endpoints_;
  QString activeProvider_ = QStringLiteral("free");
};

}  // namespace pnd
