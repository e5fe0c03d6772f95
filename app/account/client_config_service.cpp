/*
 * Holds the configuration values in force and fills them from the local file or from the server.
 * Both load and fetch check the signed block first, and the result picks the path: a verified
 * payload goes through apply, a failed check resets the values, and a check that is unavailable
 * leads to a narrower set of values. Fetch writes the file and emits changed when apply reports a
 * difference, while load emits nothing. Values in memory stay in force even when saving fails.
 */
#include "account/client_config_service.h"

#include "account/api_client.h"

#include "core/api_url.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "core/process_hooks.h"
#include "core/server_call.h"
#include "core/text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace pnd {

ClientConfigService::ClientConfigService(QString folder, QNetworkAccessManager* network, Trust trust, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), network_(network), trust_(std::move(trust)) {}

// Empty without a folder; load and save test the folder before they use this path.
QString ClientConfigService::file() const {
  return folder_.isEmpty() ? QString() : QDir(folder_).filePath(QStringLiteral("client_config.json"));
}

void ClientConfigService::notice(const QString& text) {
  reportSecurityNotice(QStringLiteral("[client-config][security] ") + text);
}

// Clears only what is in memory: the file stays, and announcing the change is left to the caller.
void ClientConfigService::resetToBuiltIn() {
  apiBaseOverride_.reset();
  maxDevices_.reset();
  filings_.reset();
  minimumBuild_.clear();
  block_.reset();
}

// Merges one configuration object into the values in force and tells whether any of them changed.
// It neither saves nor emits, so load can use it without rewriting the file it has just read.
bool ClientConfigService::apply(const Json& o, const std::optional<SignedPayload>& block, bool verified) {
  bool changed = false;
  const Json empty = Json::object();
  const Json& client = o.contains("client") && o["client"].is_object() ? o["client"] : empty;
  const Json& limits = o.contains("limits") && o["limits"].is_object() ? o["limits"] : empty;
  // The first place that has the field wins, even if its value is then refused; later places are
  // not tried as a substitute.
  const Json* base = jsonField(o, {"client.api_base", "client.apiBase"});
  if (!base) base = jsonField(client, {"api_base", "apiBase"});
  if (!base) base = jsonField(o, {"api_base", "apiBase"});
  if (base && !verified) {
    // Only a signed answer may move the whole client to another server.
    notice(QStringLiteral("没有验过签的 api_base 不采用：") + describeApiBase(base) + QStringLiteral(" → 继续用内置地址 ") +
           builtInApiBase());
  } else if (base) {
    // Three outcomes: a refused address drops the override in force, a null one leaves it alone,
    // and a valid one replaces it if different.
    const ApiBaseCheck check = validateApiBase(base, trust_.allow);
    if (check.reason) {
      notice(QStringLiteral("服务端下发的 api_base 被拒（") + *check.reason + QStringLiteral("）：") + describeApiBase(base) +
             QStringLiteral(" → 改用内置地址 ") + builtInApiBase());
      if (apiBaseOverride_) {
        apiBaseOverride_.reset();
        changed = true;
      }
    } else if (check.cleaned && check.cleaned != apiBaseOverride_) {
      apiBaseOverride_ = check.cleaned;
      changed = true;
    }
  }
  const Json* limit = jsonField(o, {"limits.max_devices_per_user"});
  if (!limit) limit = jsonField(limits, {"max_devices_per_user"});
  if (!limit) limit = jsonField(client, {"max_devices"});
  if (!limit) limit = jsonField(o, {"max_devices"});
  // An absent or unusable limit keeps the earlier one: with 3 in force, a delivered 0 or 2.5
  // leaves 3.
  if (const auto n = parseMaxDevices(limit); n && n != maxDevices_) {
    maxDevices_ = n;
    changed = true;
  }
  const Json* filingsValue = jsonField(o, {"filings", "client.filings"});
  if (!filingsValue) filingsValue = jsonField(client, {"filings"});
  // Empty filings never take the place of ones already in force.
  if (auto f = Filings::fromJsonOrNull(filingsValue); f && f != filings_) {
    filings_ = std::move(f);
    changed = true;
  }
  // Starts empty on purpose of the comparison below: unlike the limit and the filings, a minimum
  // that is not in a verified object is cleared, not kept.
  QString minBuild;
  if (verified) {
    const Json* m = jsonField(o, {"client.min_build", "client.minBuild"});
    if (!m) m = jsonField(client, {"min_build"});
    if (!m) m = jsonField(o, {"min_build"});
    if (m && m->is_string()) minBuild = trimmed(fromStd(m->get<std::string>()));
  }
  if (minBuild != minimumBuild_) {
    minimumBuild_ = minBuild;
    changed = true;
  }
  // Kept so that save can store it for the check in load. A new block alone does not count as a
  // change, so fetch does not rewrite the file for it.
  if (block) block_ = block;
  return changed;
}

void ClientConfigService::save() {
  if (folder_.isEmpty()) return;
  // The minimum build gets no field of its own; after a restart it comes back only through the
  // verified payload in sig.
  Json f = Json::object();
  f["api_base"] = apiBaseOverride_ ? Json(toStd(*apiBaseOverride_)) : Json(nullptr);
  f["max_devices"] = maxDevices_ ? Json(*maxDevices_) : Json(nullptr);
  if (filings_) f["filings"] = filings_->toJson();
  if (block_) f["sig"] = block_->toJson();
  f["fetched_at"] = toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
  // Computed after api_base, max_devices and filings are in place, because the tag covers them. It
  // does not cover sig and fetched_at.
  f["mac"] = toStd(clientConfigIntegrityTag(f, trust_.integrityKey));
  if (const auto failure = writeFileDurably(file(), dumpJson(f)))
    logLine(QStringLiteral("[client-config] "), QStringLiteral("保存失败（本次会话内仍然生效）："), failure->text());
}

// Nothing is awaited here, so the values are in place when the call returns. A missing, unreadable
// or non-object file leaves the values as they were.
QCoro::Task<void> ClientConfigService::load() {
  if (folder_.isEmpty() || !QFile::exists(file())) co_return;
  QFile f(file());
  if (!f.open(QIODevice::ReadOnly)) {
    logLine(QStringLiteral("[client-config] "), QStringLiteral("本地配置读不出来，继续用默认地址："), f.errorString());
    co_return;
  }
  const auto parsed = parseJson(f.readAll());
  if (!parsed || !parsed->is_object()) co_return;
  const Json& o = *parsed;
  const Json* sig = jsonField(o, {"sig"});
  const ResponseSignatureResult r = verifySignedBlock(trust_.prefix, sig, trust_.publicKeyHex);
  // From here only the signed payload counts; the plain fields beside it in the file are ignored.
  if (r.status == ResponseSignatureStatus::ok) {
    const auto payload = tryDecodeJsonObject(*r.verifiedPayload);
    if (!payload) {
      resetToBuiltIn();
      notice(QStringLiteral("本地 client_config.json 的 sig.payload 解不出 JSON 对象 → 整份丢弃，改用内置地址 ") + builtInApiBase());
      co_return;
    }
    apply(*payload, sig ? SignedPayload::fromJson(*sig) : std::nullopt, true);
    co_return;
  }
  // Only "unavailable" goes on to the integrity tag. Any other failed check discards the whole
  // file, so a matching tag can't make up for a bad signature.
  if (r.status != ResponseSignatureStatus::unavailable) {
    resetToBuiltIn();
    notice(QStringLiteral("本地 client_config.json 的服务端签名没验过（") + r.statusWord() + QStringLiteral("：") + r.message +
           QStringLiteral("）→ 整份丢弃，改用内置地址 ") + builtInApiBase());
    co_return;
  }
  const Json* mac = jsonField(o, {"mac"});
  const bool tagged = mac && mac->is_string() && !mac->get<std::string>().empty();
  // The tag is recomputed from the file's own fields; a mismatch drops all values, not just the
  // altered one.
  if (tagged && fromStd(mac->get<std::string>()) != clientConfigIntegrityTag(o, trust_.integrityKey)) {
    resetToBuiltIn();
    notice(QStringLiteral("本地 client_config.json 的完整性标记对不上（文件被外部改过）→ 整份丢弃，改用内置地址 ") + builtInApiBase());
    co_return;
  }
  if (!tagged)
    notice(QStringLiteral("本地 client_config.json 没有完整性标记（升级前的老文件）→ 逐项按 https + 白名单校验后采纳，下次拉到配置会写成带标记的"));
  // Without a trust anchor the file gives the device limit and the filing
  // numbers; an API base override needs a verified signature.
  if (const auto n = parseMaxDevices(jsonField(o, {"max_devices"}))) maxDevices_ = n;
  if (auto f = Filings::fromJsonOrNull(jsonField(o, {"filings"}))) filings_ = std::move(f);
}

// A call made while another is under way returns at once and is not queued.
QCoro::Task<void> ClientConfigService::fetch(QString base) {
  if (!network_ || fetching_ || trimmed(base).isEmpty()) co_return;
  // The service may be destroyed while the reply is awaited, so self is tested after the wait,
  // before any member is touched.
  QPointer<ClientConfigService> self(this);
  fetching_ = true;
  ServerCallRequest call;
  call.base = base;
  call.path = QStringLiteral("/client/config");
  call.headers = {{QByteArray("accept"), QByteArray("application/json")}};
  call.deadline = std::chrono::milliseconds(8000);
  ServerEnvelope envelope;
  try {
    auto sending = sendServerCall(network_, std::move(call));
    const ServerReply reply = co_await std::move(sending);
    if (!self) co_return;
    envelope = ServerEnvelope::read(reply);
  } catch (const ApiError& e) {
    if (!self) co_return;
    fetching_ = false;
    logLine(QStringLiteral("[client-config] "), QStringLiteral("没拿到服务端配置，继续用 ") + base, e.message);
    co_return;
  }
  // Cleared before changed is emitted, so a slot may start another fetch.
  fetching_ = false;
  // No usable answer, whether by status or by envelope, keeps the present values; only an answer
  // that fails the signature check resets them.
  if (envelope.httpStatus != 200) {
    logLine(QStringLiteral("[client-config] "), QStringLiteral("服务端回了 %1，继续用 ").arg(envelope.httpStatus) + base);
    co_return;
  }
  if (envelope.shape != ServerEnvelope::Shape::ok || !envelope.data || !envelope.data->is_object()) co_return;
  const Json& data = *envelope.data;
  const Json* sig = jsonField(data, {"sig"});
  const ResponseSignatureResult r = verifySignedBlock(trust_.prefix, sig, trust_.publicKeyHex);
  bool changedNow = false;
  // Passing false makes apply ignore a delivered API base and minimum build; the limit and the
  // filings can still be taken.
  if (r.status == ResponseSignatureStatus::unavailable) {
    changedNow = apply(data, sig ? SignedPayload::fromJson(*sig) : std::nullopt, false);
  } else if (r.status == ResponseSignatureStatus::ok) {
    const auto payload = tryDecodeJsonObject(*r.verifiedPayload);
    if (!payload) {
      resetToBuiltIn();
      notice(QStringLiteral("服务端下发的配置**没有通过响应签名校验**（signature_ok：sig.payload 解不出 JSON 对象）→ 整份不采用：回落内置地址 ") +
             builtInApiBase() + QStringLiteral("，这一次也**不写本地文件**"));
      Q_EMIT changed();
      co_return;
    }
    changedNow = apply(*payload, SignedPayload::fromJson(*sig), true);
  } else {
    // The stored file is left untouched, so the next load judges it on its own signature. The
    // signal goes out even if the values were already at their defaults.
    resetToBuiltIn();
    notice(QStringLiteral("服务端下发的配置**没有通过响应签名校验**（") + r.statusWord() + QStringLiteral("：") + r.message +
           QStringLiteral("）→ 整份不采用：回落内置地址 ") + builtInApiBase() + QStringLiteral("，这一次也**不写本地文件**"));
    Q_EMIT changed();
    co_return;
  }
  if (changedNow) {
    // Saved before the signal, so slots run after the write was attempted.
    save();
    Q_EMIT changed();
  }
}

}  // namespace pnd
