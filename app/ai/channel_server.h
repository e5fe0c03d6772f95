#pragma once

// The calls the model channels make to the maker's server, through the
// server seam the account module implements. Without that seam (the account
// is not built yet) or without a configured server every call fails at once
// with an ApiError "未配置账号服务器" marked as a network failure, so the
// channels read as offline while custom endpoints keep working.

#include "core/json.h"
#include "core/server_api.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

inline const QString kNoAccountServer = QStringLiteral("未配置账号服务器");

// The account side the channels use: the server seam and the device id of
// this installation. `api` is null until the account module is wired.
struct ChannelAccount {
  ServerApi* api = nullptr;
  std::function<QString()> deviceId;

  bool exists() const { return api != nullptr; }
  // The device id when the account knows a non-empty one.
  std::optional<QString> currentDeviceId() const;
  // The seam, or the "未配置账号服务器" failure.
  ServerApi& require() const;
};

struct OfficialVerifyReply {
  QString baseUrl;
  static OfficialVerifyReply fromJson(const Json& data);
};

struct FreeChannelGrant {
  QString key;
  QString baseUrl;
  QString modelId;
  bool isUsable() const { return !key.isEmpty() && !baseUrl.isEmpty(); }
  static FreeChannelGrant fromJson(const Json& data);
};

// POST /provider/official/verify {modelId} with the token (one refresh and
// one repeat on a login-expired answer).
QCoro::Task<OfficialVerifyReply> requestOfficialVerify(ChannelAccount account, QString modelId);
// POST /free/probe {modelId, deviceId?}; completes when the server would
// serve the model.
QCoro::Task<void> probeFreeModel(ChannelAccount account, QString modelId);
// POST /free/connect {modelId, deviceId?}: the grant of the free channel.
QCoro::Task<FreeChannelGrant> connectFreeModel(ChannelAccount account, QString modelId);

// The refusal the core JSON readers take for a server reply: a member of
// another type makes the reply unreadable (an ApiError naming the member).
void refuseReplyField(const char* key, JsonKind expected, bool missing);
// A text member of a reply ("" when missing or null), refused that way.
QString replyText(const Json& object, const char* key);
// The same failure, for the readers of server replies.
[[noreturn]] void throwUnreadableReply(const QString& what);

}  // namespace pnd
