/*
 * Builds, serialises and compares the records that say where a model is reached, and keeps the
 * list of them. JSON passes through fromJson on the way in, where a key of the wrong type throws,
 * and through toJson or savedJson on the way out, the latter on a stripped copy. EndpointList
 * holds the records in a vector searched by id. Its changes go through upsert, removeEndpoint and
 * setProviderKey, which call endpointReplaced after the vector is updated, so an override that
 * drops a cached client already finds the new state.
 */
#include "core/endpoint_config.h"

#include "core/text.h"

#include <algorithm>

namespace pnd {

std::optional<ChannelKind> isChannelId(const QString& id) {
  if (id == kOfficialChannelId) return ChannelKind::official;
  if (id == kFreeChannelId) return ChannelKind::free;
  return std::nullopt;
}

// An engaged argument replaces the field even when its text is empty, so no argument can turn an
// existing key or device id back into none.
EndpointConfig EndpointConfig::copyWith(std::optional<QString> newKey, std::optional<QString> newBase,
                                        std::optional<QString> newModel, std::optional<QString> newDevice) const {
  EndpointConfig c = *this;
  if (newKey) c.apiKey = std::move(newKey);
  if (newBase) c.baseUrl = *newBase;
  if (newModel) c.modelId = *newModel;
  if (newDevice) c.deviceId = std::move(newDevice);
  return c;
}

Json EndpointConfig::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["name"] = toStd(name);
  j["baseUrl"] = toStd(baseUrl);
  if (apiKey) j["apiKey"] = toStd(*apiKey);
  j["protocol"] = toStd(valueName(protocol));
  j["modelId"] = toStd(modelId);
  if (authStrategy) j["authStrategy"] = toStd(*authStrategy);
  j["isReasoningModel"] = isReasoningModel;
  if (deviceId) j["deviceId"] = toStd(*deviceId);
  return j;
}

Json EndpointConfig::savedJson() const {
  EndpointConfig c = *this;
  // An empty text rather than a reset: toJson writes apiKey whenever the optional is engaged, so
  // the stored record still has the key with "" as its value. The device id is left alone and does
  // get stored.
  c.apiKey = QString();
  c.authStrategy.reset();
  c.isReasoningModel = false;
  return c.toJson();
}

namespace {

// Passed to checkedString and checkedBool as the handler for a value of the wrong type. Throwing
// from here abandons the whole fromJson call, so no half-read endpoint comes out; a number under
// "apiKey" gives "endpoint field apiKey is not a text".
void refuseField(const char* key, JsonKind kind, bool) {
  throw EndpointJsonError(std::string("endpoint field ") + key +
                          (kind == JsonKind::boolean ? " is not a bool" : " is not a text"));
}

}  // namespace

EndpointConfig EndpointConfig::fromJson(const Json& json) {
  if (!json.is_object()) throw EndpointJsonError("endpoint is not an object");
  EndpointConfig c;
  const auto idText = checkedString(json, {"id"}, refuseField);
  c.name = checkedString(json, {"name"}, refuseField).value_or(QString());
  // The fallback depends on whether an id text was found, not on whether it is empty. The name has
  // to be read first for this.
  c.id = idText ? *idText : c.name;
  c.baseUrl = checkedString(json, {"baseUrl", "base_url"}, refuseField).value_or(QString());
  c.apiKey = checkedString(json, {"apiKey", "api_key"}, refuseField);
  const auto protocolText = checkedString(json, {"protocol"}, refuseField);
  // Names match case-sensitively, so "anthropic" selects that protocol while "Anthropic" ends up
  // as openai without an error.
  c.protocol = protocolText ? enumFromNameOr(*protocolText, Protocol::openai) : Protocol::openai;
  c.modelId = checkedString(json, {"modelId", "model_id"}, refuseField).value_or(QString());
  c.authStrategy = checkedString(json, {"authStrategy", "auth_strategy"}, refuseField);
  c.isReasoningModel = checkedBool(json, {"isReasoningModel", "is_reasoning_model"}, refuseField).value_or(false);
  // The device id is tolerant: anything but a non-empty text is none.
  c.deviceId = optionalString(json, {"deviceId", "device_id"});
  return c;
}

// Two records that differ just in their key count as equal, so this comparison cannot tell whether
// a key was changed.
bool EndpointConfig::equals(const EndpointConfig& o) const {
  return id == o.id && name == o.name && baseUrl == o.baseUrl && protocol == o.protocol && modelId == o.modelId &&
         authStrategy == o.authStrategy && isReasoningModel == o.isReasoningModel;
}

QString EndpointConfig::toString() const {
  return QStringLiteral("EndpointConfig(id: ") + id + QStringLiteral(", name: ") + name +
         QStringLiteral(", protocol: ") + valueName(protocol) + QStringLiteral(", modelId: ") + modelId + u')';
}

bool EndpointConfig::usesXApiKeyHeader() const {
  // Case is folded but spaces are not trimmed: "X-API-Key" matches, " x-api-key" does not.
  return authStrategy && authStrategy->toLower() == QStringLiteral("x-api-key");
}

QString defaultProviderBaseUrl(const QString& providerId) {
  if (providerId == QStringLiteral("claude")) return QStringLiteral("https://api.anthropic.com");
  if (providerId == QStringLiteral("deepseek")) return QStringLiteral("https://api.deepseek.com/v1");
  if (providerId == QStringLiteral("sensenova")) return QStringLiteral("https://api.sensenova.cn/compatible-mode/v1");
  // An unknown provider id gets the OpenAI address, in step with the last branch of
  // defaultProviderEndpoint. A new provider needs a branch in both functions, or its address and
  // model will not belong together.
  return QStringLiteral("https://api.openai.com/v1");
}

EndpointConfig defaultProviderEndpoint(const QString& providerId, const QString& key) {
  EndpointConfig c;
  c.id = providerId;
  c.name = providerId;
  c.baseUrl = defaultProviderBaseUrl(providerId);
  c.apiKey = key;
  // Only this branch sets the protocol; the other providers keep the openai default of the class.
  if (providerId == QStringLiteral("claude")) {
    c.protocol = Protocol::anthropic;
    c.modelId = QStringLiteral("claude-sonnet-4-20250514");
  } else if (providerId == QStringLiteral("deepseek")) {
    c.modelId = QStringLiteral("deepseek-chat");
  } else if (providerId == QStringLiteral("sensenova")) {
    c.modelId = QStringLiteral("deepseek-v4-flash");
  } else {
    c.modelId = QStringLiteral("gpt-4o");
  }
  return c;
}

// A replaced endpoint keeps its place in the list, so the order seen through endpoints() does not
// change on an edit.
void EndpointList::upsert(const EndpointConfig& endpoint) {
  bool replaced = false;
  for (auto& e : endpoints_) {
    if (e.id == endpoint.id) {
      e = endpoint;
      replaced = true;
      break;
    }
  }
  if (!replaced) endpoints_.push_back(endpoint);
  endpointReplaced(endpoint.id);
}

std::optional<EndpointConfig> EndpointList::endpointById(const QString& id) const {
  for (const auto& e : endpoints_)
    if (e.id == id) return e;
  return std::nullopt;
}

void EndpointList::removeEndpoint(const QString& id) {
  const auto before = endpoints_.size();
  endpoints_.erase(std::remove_if(endpoints_.begin(), endpoints_.end(), [&](const EndpointConfig& e) { return e.id == id; }),
                   endpoints_.end());
  // The size comparison tells whether something was erased; an unknown id leaves the hook
  // uncalled.
  if (endpoints_.size() != before) endpointReplaced(id);
}

void EndpointList::setProviderKey(const QString& providerId, const QString& key, bool createDefault) {
  for (auto& e : endpoints_) {
    if (e.id == providerId) {
      // An empty key becomes an absent argument, which copyWith reads as "keep the old one". The
      // hook below runs in that case too.
      e = e.copyWith(key.isEmpty() ? std::nullopt : std::optional<QString>(key));
      endpointReplaced(providerId);
      return;
    }
  }
  // Reached when no endpoint has this id. An empty key, the id "free" or createDefault false
  // leaves the list as it was.
  if (!key.isEmpty() && providerId != QStringLiteral("free") && createDefault)
    upsert(defaultProviderEndpoint(providerId, key));
}

}  // namespace pnd
