/*
 * Turns an endpoint's settings and a conversation into what goes on the wire: addresses, headers
 * and JSON bodies for the OpenAI and Anthropic formats. relayBase() decides whether an endpoint is
 * a relay, and the cancel address, free chat address, relay headers and output cap all follow from
 * its answer. The body builders share samplingParams(), which drops sampling keys for models that
 * reject them. The functions work from their arguments, apart from the process-wide AI settings
 * and the counter and clock behind cancel ids.
 */
#include "ai/request_building.h"

#include "ai/ai_context_prefs.h"
#include "ai/anthropic_client.h"
#include "ai/openai_compatible_client.h"
#include "core/micro_time.h"
#include "core/text.h"

#include <QRegularExpression>
#include <atomic>

namespace pnd {
namespace {

std::atomic<int64_t> gCancelCounter{0};

// Empty parts are skipped, so doubled and trailing slashes don't count: "/v1//relay/" gives "v1"
// and "relay".
QStringList pathSegments(const QUrl& url) { return url.path().split(u'/', Qt::SkipEmptyParts); }

// Built from an empty QUrl so that a query or fragment of the base is not carried over; user info
// and port are kept.
QUrl withPath(const QUrl& base, const QStringList& segments) {
  QUrl out;
  out.setScheme(base.scheme());
  out.setUserInfo(base.userInfo());
  out.setHost(base.host());
  out.setPort(base.port());
  out.setPath(segments.isEmpty() ? QString() : u'/' + segments.join(u'/'));
  return out;
}

Json toolsOpenAi(const QList<ToolDefinition>& tools) {
  Json list = Json::array();
  for (const ToolDefinition& t : tools) {
    Json fn = Json::object();
    fn["name"] = toStd(t.name);
    fn["description"] = toStd(t.description);
    fn["parameters"] = t.parameters;
    Json o = Json::object();
    o["type"] = "function";
    o["function"] = std::move(fn);
    list.push_back(std::move(o));
  }
  return list;
}

Json messagesOpenAi(const QList<ChatMessage>& messages) {
  Json list = Json::array();
  for (const ChatMessage& m : messages) list.push_back(m.toJson());
  return list;
}

// Collects the system messages, wherever they stand in the conversation, into one text joined by
// newlines. The Anthropic format takes it as a separate field, so the builders that use this must
// also leave those messages out of their list.
QString systemText(const QList<ChatMessage>& messages) {
  QStringList parts;
  for (const ChatMessage& m : messages)
    if (m.role == QLatin1String("system")) parts.append(m.content);
  return parts.join(u'\n');
}

}  // namespace

std::optional<QString> channelKindOf(const EndpointConfig& config) {
  const auto kind = config.channelKind();
  if (!kind) return std::nullopt;
  return *kind == ChannelKind::official ? QStringLiteral("official") : QStringLiteral("free");
}

QString endpointUrl(const QString& baseUrl, const QString& path) {
  QString base = baseUrl;
  while (base.endsWith(u'/')) base.chop(1);
  // Drop "/v1" only when it is the whole last path segment of an address
  // (not the "v1" of a host name, not a part of "v1beta").
  const qsizetype schemeEnd = base.indexOf(QLatin1String("://"));
  const qsizetype pathStart = schemeEnd >= 0 ? base.indexOf(u'/', schemeEnd + 3) : 0;
  if (pathStart >= 0 && base.endsWith(QLatin1String("/v1")) && base.size() - 3 >= pathStart) base.chop(3);
  return base + path;
}

QString chatUrl(const EndpointConfig& config) {
  return endpointUrl(config.baseUrl, config.protocol == Protocol::anthropic ? QStringLiteral("/v1/messages")
                                                                             : QStringLiteral("/v1/chat/completions"));
}

// Finds the root of a relay in two ways. A path with a version segment followed by "relay"
// qualifies for any endpoint, channel or not; failing that, a maker channel uses its address
// without the trailing version. An endpoint that fits neither is no relay and gets none.
std::optional<QUrl> relayBase(const EndpointConfig& config) {
  const QString text = trimmed(config.baseUrl);
  const QUrl url(text, QUrl::TolerantMode);
  if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
    static const QRegularExpression version(QStringLiteral("^v\\d+$"));
    const QStringList segs = pathSegments(url);
    // Starts at 1 because "relay" needs a version segment before it. The path is cut right after
    // the match: "/api/v1/relay/chat" becomes "/api/v1/relay".
    for (qsizetype i = 1; i < segs.size(); ++i) {
      if (segs[i].toLower() == QLatin1String("relay") && version.match(segs[i - 1].toLower()).hasMatch())
        return withPath(url, segs.mid(0, i + 1));
    }
  }
  if (config.channelKind()) {
    QString t = text;
    while (t.endsWith(u'/')) t.chop(1);
    static const QRegularExpression tailVersion(QStringLiteral("/v\\d+$"));
    t.remove(tailVersion);
    const QUrl u(t, QUrl::TolerantMode);
    if (u.isValid() && !u.scheme().isEmpty() && !u.host().isEmpty()) return u;
  }
  return std::nullopt;
}

bool isRelayEndpoint(const EndpointConfig& config) { return relayBase(config).has_value(); }

// The free chat address is a sibling of the relay root, made by replacing its last segment:
// "/v1/relay" becomes "/v1/free/chat/completions".
std::optional<QUrl> freeChatUrl(const EndpointConfig& config) {
  if (channelKindOf(config) != QLatin1String("free")) return std::nullopt;
  const auto base = relayBase(config);
  if (!base) return std::nullopt;
  QStringList segs = pathSegments(*base);
  // A channel address that was only a host, or a host and a version, has no segment to replace, so
  // it has no free chat address.
  if (segs.isEmpty()) return std::nullopt;
  segs.removeLast();
  segs << QStringLiteral("free") << QStringLiteral("chat") << QStringLiteral("completions");
  return withPath(*base, segs);
}

// Appends to the relay root and not to the configured address, so "/v1/relay/chat" still gives
// "/v1/relay/cancel".
std::optional<QUrl> cancelUrl(const EndpointConfig& config) {
  auto base = relayBase(config);
  if (!base) return std::nullopt;
  QString path = base->path();
  while (path.endsWith(u'/')) path.chop(1);
  base->setPath(path + QStringLiteral("/cancel"));
  return base;
}

// The time alone could repeat when two requests start within the same microsecond, so a counter is
// added; it is atomic, so concurrent callers get different numbers. The first id of a run ends in
// "-0".
QString newCancelId() {
  const int64_t n = gCancelCounter.fetch_add(1);
  return u'c' + QString::number(MicroTime::now().micros()) + u'-' + QString::number(n);
}

// Brings different spellings of a model to one form for the pattern tests:
// "vendor/Claude-Opus-4.7" becomes "claude-opus-4-7". Only the part after the last slash counts.
QString normalizedModelName(const QString& modelId) {
  QString n = trimmed(modelId).toLower();
  const qsizetype slash = n.lastIndexOf(u'/');
  if (slash >= 0) n = n.mid(slash + 1);
  n.replace(u'.', u'-');
  n.replace(u':', u'-');
  return n;
}

// True for models to which temperature and top_p must not be sent. The name patterns decide; an
// empty or unrecognised name gives false, so sampling keys are sent by default.
bool rejectsSampling(const QString& modelId) {
  const QString n = normalizedModelName(modelId);
  if (n.isEmpty()) return false;
  if (n.contains(QLatin1String("fable")) || n.contains(QLatin1String("mythos"))) return true;
  static const QRegularExpression kimi(QStringLiteral("kimi-k(\\d+)"));
  if (const auto m = kimi.match(n); m.hasMatch()) {
    bool ok = false;
    const qlonglong v = m.captured(1).toLongLong(&ok);
    // "kimi-k2" is a match, while "kimi-k1" falls through and ends as false below, as its name has
    // no "claude" in it.
    if (ok && v > 1) return true;
  }
  if (!n.contains(QLatin1String("claude"))) return false;
  // The lazy group skips the family word between name and number. "claude-opus-4-7" gives major 4
  // and minor 7, "claude-3-5-sonnet" gives 3 and 5.
  static const QRegularExpression ver(QStringLiteral("(?:claude[-a-z]*?|fable|mythos)[- ]?(\\d+)(?:[-.](\\d+))?"));
  const auto m = ver.match(n);
  if (!m.hasMatch()) return false;
  bool ok = false;
  const qlonglong major = m.captured(1).toLongLong(&ok);
  if (!ok) return false;
  if (major > 4) return true;
  if (major != 4) return false;
  bool minorOk = false;
  qlonglong minor = m.captured(2).toLongLong(&minorOk);
  // A name without a minor number, such as "claude-opus-4", leaves the second capture empty and
  // counts as minor 0. With major 4 the limit lies between 6 and 7: "4-6" keeps its sampling keys,
  // "4-7" loses them.
  if (!minorOk) minor = 0;
  return minor > 6;
}

void samplingParams(Json& body, const QString& modelId, double temperature) {
  if (rejectsSampling(modelId)) return;
  body["temperature"] = temperature;
  const double topP = aiProcessValues().samplingTopP;
  // A value of 1.0 restricts nothing, so the key is left out then.
  if (topP < 1.0) body["top_p"] = topP;
}

void OpenAiCompatibleClient::outputCapParam(Json& body, const EndpointConfig& config, int64_t maxTokens) {
  // Zero or less means that no cap was asked for, and no key is written.
  if (maxTokens <= 0) return;
  if (isRelayEndpoint(config)) {
    // The maker's relay bounds the cap by its own models.
    body["pendraleth_max_output_tokens"] = clampOutputTokensForModel(config.modelId, maxTokens);
    // Leaving here keeps the standard cap fields out of a relay body, which carries just the
    // relay's own key.
    return;
  }
  // The writer's cap is only a ceiling: a model the catalogue knows is asked
  // for at most what it can write, and a model it does not know gets no cap
  // at all (the field is optional in the wire format, and services refuse a
  // cap above their model's limit). A feature's own smaller cap (the
  // five-token test, a chapter's 4096) is sent as asked.
  const bool settingsCap = maxTokens >= aiProcessValues().outputCapTokens;
  // A positive value means that the catalogue knows the model. With a limit of 8192, a request for
  // 32000 is sent as 8192 and one for 5 stays 5. settingsCap was worked out from the value before
  // this reduction.
  const int64_t known = modelOutputLimit(config.modelId);
  if (known > 0)
    maxTokens = std::min(maxTokens, known);
  else if (settingsCap)
    return;
  if (aiProcessValues().outputTokensFieldName == QLatin1String("max_completion_tokens")) {
    body["max_completion_tokens"] = maxTokens;
  } else {
    body["max_tokens"] = maxTokens;
  }
}

static void addStreamKeys(Json& body) {
  body["stream"] = true;
  Json opts = Json::object();
  // In this format a streamed reply reports its token usage only when asked to.
  opts["include_usage"] = true;
  body["stream_options"] = std::move(opts);
}

Json openAiChatBody(const EndpointConfig& config, int64_t maxTokens, const QList<ChatMessage>& messages,
                    const QList<ToolDefinition>& tools, double temperature, bool streamed) {
  Json body = Json::object();
  body["model"] = toStd(config.modelId);
  body["messages"] = messagesOpenAi(messages);
  samplingParams(body, config.modelId, temperature);
  OpenAiCompatibleClient::outputCapParam(body, config, maxTokens);
  // An empty tools list is left out altogether, along with tool_choice, which has no meaning
  // without tools.
  if (!tools.isEmpty()) {
    body["tools"] = toolsOpenAi(tools);
    body["tool_choice"] = "auto";
  }
  if (streamed) addStreamKeys(body);
  return body;
}

Json OpenAiCompatibleClient::buildTextBody(const EndpointConfig& config, int64_t maxTokens,
                                           const QList<ChatMessage>& messages, double temperature, bool streamed) {
  Json body = Json::object();
  body["model"] = toStd(config.modelId);
  body["messages"] = messagesOpenAi(messages);
  samplingParams(body, config.modelId, temperature);
  OpenAiCompatibleClient::outputCapParam(body, config, maxTokens);
  if (streamed) addStreamKeys(body);
  return body;
}

// Converts the conversation to content blocks. Tool results become blocks of a user message, and
// neighbouring user blocks share one message: an assistant turn with two tool calls followed by
// two tool messages gives one user message with two tool_result blocks, so the results of one turn
// stay together.
Json anthropicMessages(const QList<ChatMessage>& messages) {
  Json out = Json::array();
  auto addUserBlock = [&](Json block) {
    if (!out.empty()) {
      Json& last = out.back();
      if (last["role"] == "user" && last["content"].is_array()) {
        last["content"].push_back(std::move(block));
        return;
      }
    }
    Json msg = Json::object();
    msg["role"] = "user";
    // Json::array states outright that a one-element list is meant; a bare brace list around a
    // single value can be read as the value itself.
    msg["content"] = Json::array({std::move(block)});
    out.push_back(std::move(msg));
  };
  for (const ChatMessage& m : messages) {
    // Skipped without adding an entry, so user messages on either side of a system message still
    // merge into one.
    if (m.role == QLatin1String("system")) continue;
    if (m.role == QLatin1String("assistant")) {
      Json blocks = Json::array();
      if (!m.content.isEmpty()) {
        Json b = Json::object();
        b["type"] = "text";
        b["text"] = toStd(m.content);
        blocks.push_back(std::move(b));
      }
      if (m.toolCalls) {
        for (const ToolCall& c : *m.toolCalls) {
          Json b = Json::object();
          b["type"] = "tool_use";
          b["id"] = toStd(c.id);
          b["name"] = toStd(c.name);
          b["input"] = c.argumentsMap();
          blocks.push_back(std::move(b));
        }
      }
      // An assistant message with neither text nor tool calls is dropped, since it would have
      // empty content. The user messages around it then merge.
      if (!blocks.empty()) {
        Json msg = Json::object();
        msg["role"] = "assistant";
        msg["content"] = std::move(blocks);
        out.push_back(std::move(msg));
      }
      continue;
    }
    Json b = Json::object();
    if (m.role == QLatin1String("tool")) {
      b["type"] = "tool_result";
      b["tool_use_id"] = toStd(m.toolCallId.value_or(QString()));
      b["content"] = toStd(m.content);
    } else {
      b["type"] = "text";
      b["text"] = toStd(m.content);
    }
    addUserBlock(std::move(b));
  }
  return out;
}

Json AnthropicClient::buildBody(const EndpointConfig& config, int64_t maxTokens, const QList<ChatMessage>& messages,
                                const QList<ToolDefinition>& tools, double temperature, bool streamed) {
  Json body = Json::object();
  body["model"] = toStd(config.modelId);
  // Written in every case, unlike in the OpenAI bodies, because this format requires max_tokens.
  body["max_tokens"] = clampOutputTokensForModel(config.modelId, maxTokens);
  const QString system = systemText(messages);
  if (!system.isEmpty()) body["system"] = toStd(system);
  body["messages"] = anthropicMessages(messages);
  if (!tools.isEmpty()) {
    Json list = Json::array();
    for (const ToolDefinition& t : tools) {
      Json o = Json::object();
      o["name"] = toStd(t.name);
      o["description"] = toStd(t.description);
      o["input_schema"] = t.parameters;
      list.push_back(std::move(o));
    }
    body["tools"] = std::move(list);
  }
  samplingParams(body, config.modelId, temperature);
  if (streamed) body["stream"] = true;
  return body;
}

// The simpler body for plain text requests: contents stay strings, roles are passed on as they
// are, and nothing is merged or turned into tool blocks. Conversations with tool calls need
// AnthropicClient::buildBody() instead.
Json anthropicTextBody(const EndpointConfig& config, int64_t maxTokens, const QList<ChatMessage>& messages,
                       double temperature) {
  Json body = Json::object();
  body["model"] = toStd(config.modelId);
  body["max_tokens"] = clampOutputTokensForModel(config.modelId, maxTokens);
  const QString system = systemText(messages);
  if (!system.isEmpty()) body["system"] = toStd(system);
  Json list = Json::array();
  for (const ChatMessage& m : messages) {
    if (m.role == QLatin1String("system")) continue;
    Json o = Json::object();
    o["role"] = toStd(m.role);
    o["content"] = toStd(m.content);
    list.push_back(std::move(o));
  }
  body["messages"] = std::move(list);
  samplingParams(body, config.modelId, temperature);
  return body;
}

static QPair<QByteArray, QByteArray> header(const char* name, const QByteArray& value) {
  return {QByteArray(name), value};
}

HeaderList OpenAiCompatibleClient::authHeaders(const EndpointConfig& config) {
  HeaderList h;
  if (!config.apiKey) return h;
  const QByteArray key = config.apiKey->toUtf8();
  // An unset strategy means bearer, and case is ignored, so "X-Api-Key" also selects the key
  // header.
  if (config.authStrategy.value_or(QStringLiteral("bearer")).toLower() == QLatin1String("x-api-key"))
    h.append(header("x-api-key", key));
  else
    h.append(header("Authorization", "Bearer " + key));
  return h;
}

HeaderList openAiHeaders(const EndpointConfig& config, const QString& purpose, bool streamed,
                         const std::optional<QString>& cancelId, bool relayHeaders) {
  HeaderList h;
  h.append(header("Content-Type", "application/json"));
  h.append(OpenAiCompatibleClient::authHeaders(config));
  if (streamed) h.append(header("Accept", "text/event-stream"));
  // The caller decides whether relay headers are wanted at all; proxyHeaders() then picks the ones
  // that fit the endpoint.
  if (relayHeaders) h.append(OpenAiCompatibleClient::proxyHeaders(config, purpose, streamed, cancelId));
  return h;
}

// Relay and channel are tested separately, since they can differ: a custom endpoint with
// "/v1/relay" in its path gets the purpose, and the cancel id when streamed, but no channel
// header.
HeaderList OpenAiCompatibleClient::proxyHeaders(const EndpointConfig& config, const QString& purpose, bool streamed,
                                                const std::optional<QString>& cancelId) {
  HeaderList h;
  const bool relay = isRelayEndpoint(config);
  const auto kind = channelKindOf(config);
  if (relay && streamed && cancelId) h.append(header("x-pnd-cancel-id", cancelId->toUtf8()));
  if (kind) h.append(header("x-pnd-channel", kind->toUtf8()));
  // The device id goes out for the free channel only, and not at all when empty.
  if (kind == QLatin1String("free") && config.deviceId && !config.deviceId->isEmpty())
    h.append(header("x-device-id", config.deviceId->toUtf8()));
  if (relay) h.append(header("x-pendraleth-purpose", purpose.toUtf8()));
  return h;
}

// Uses neither authStrategy nor relay headers. A missing key is sent as an empty x-api-key value,
// so the header is present either way.
HeaderList anthropicHeaders(const EndpointConfig& config, bool streamed) {
  HeaderList h;
  h.append(header("Content-Type", "application/json"));
  h.append(header("x-api-key", config.apiKey.value_or(QString()).toUtf8()));
  h.append(header("anthropic-version", "2023-06-01"));
  if (streamed) h.append(header("Accept", "text/event-stream"));
  return h;
}

}  // namespace pnd
