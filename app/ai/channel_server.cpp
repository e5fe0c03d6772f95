/*
 * Sends the channel requests to the account server and reads the replies into small structs. Each
 * request first calls require, which fails when no configured server is there, then posts a JSON
 * body with the account's token. Reply fields are read through replyText, so a missing field
 * becomes an empty string, and the caller decides whether it can do without it.
 */
#include "ai/channel_server.h"

#include "core/text.h"

namespace pnd {

// Blank ids count as none, so callers need not test for an empty string.
std::optional<QString> ChannelAccount::currentDeviceId() const {
  if (!api || !deviceId) return std::nullopt;
  const QString id = trimmed(deviceId());
  if (id.isEmpty()) return std::nullopt;
  return id;
}

ServerApi& ChannelAccount::require() const {
  if (!api || !api->configured()) throw ApiError(kNoAccountServer, std::nullopt, std::nullopt, true);
  return *api;
}

void throwUnreadableReply(const QString& what) {
  throw ApiError(QStringLiteral("服务器返回的数据读不懂（") + what + QStringLiteral("）"));
}

// Has the callback signature checkedString expects; the kind and the flag are ignored, and the
// error names just the field.
void refuseReplyField(const char* key, JsonKind, bool) { throwUnreadableReply(QString::fromLatin1(key)); }

QString replyText(const Json& object, const char* key) {
  return checkedString(object, {key}, refuseReplyField).value_or(QString());
}

OfficialVerifyReply OfficialVerifyReply::fromJson(const Json& data) { return {replyText(data, "baseUrl")}; }

FreeChannelGrant FreeChannelGrant::fromJson(const Json& data) {
  return {replyText(data, "key"), replyText(data, "baseUrl"), replyText(data, "modelId")};
}

namespace {

// deviceId is left out of the body when unknown, not sent as an empty string.
ServerRequest freeRequest(const ChannelAccount& account, const char* path, const QString& modelId) {
  Json body = Json::object();
  body["modelId"] = modelId.toStdString();
  if (auto device = account.currentDeviceId()) body["deviceId"] = device->toStdString();
  return ServerRequest{QStringLiteral("POST"), QString::fromLatin1(path), body};
}

}  // namespace

// The account is taken by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<OfficialVerifyReply> requestOfficialVerify(ChannelAccount account, QString modelId) {
  ServerApi& api = account.require();
  Json body = Json::object();
  body["modelId"] = modelId.toStdString();
  // Named request and task: g++ 12 destroys temporaries of a co_await
  // expression twice when the awaited call fails.
  const ServerRequest request{QStringLiteral("POST"), QStringLiteral("/provider/official/verify"), body};
  auto call = api.requestWithToken(request);
  const Json data = co_await std::move(call);
  co_return OfficialVerifyReply::fromJson(data);
}

// The reply's content is dropped: returning without an exception is the success signal.
QCoro::Task<void> probeFreeModel(ChannelAccount account, QString modelId) {
  ServerApi& api = account.require();
  const ServerRequest request = freeRequest(account, "/free/probe", modelId);
  auto call = api.requestWithToken(request);
  co_await std::move(call);
}

// The grant may come back with empty fields; resolveFree tests isUsable before using it.
QCoro::Task<FreeChannelGrant> connectFreeModel(ChannelAccount account, QString modelId) {
  ServerApi& api = account.require();
  const ServerRequest request = freeRequest(account, "/free/connect", modelId);
  auto call = api.requestWithToken(request);
  const Json data = co_await std::move(call);
  co_return FreeChannelGrant::fromJson(data);
}

}  // namespace pnd
