/*
 * Sends the account requests to the server and turns the JSON replies into typed records. A
 * request builds its body or query, awaits one ApiClient call and hands the reply to a reader, or
 * drops it where nothing in it is needed. The readers lean on a few shared helpers: a missing
 * value becomes a default or an empty optional, while a wrong type in a checked field ends the
 * call with an ApiError that names the key. No state is kept here, so tokens come in as arguments
 * and results go back to the caller.
 */
#include "account/account_api.h"

#include "core/text.h"

#include <QSysInfo>
#include <QUrl>

namespace pnd {

namespace {
// The key becomes part of the message, so a failed reading tells which field broke it.
[[noreturn]] void badShape(const char* key) {
  throw ApiError(QStringLiteral("服务器返回的数据格式不对（") + QString::fromLatin1(key) + QStringLiteral("）"));
}

// Adapter with the signature the checked readers call on a wrong type. It drops the kind and the
// flag and throws through badShape, so the reader that called it does not go on.
void refuseShape(const char* key, JsonKind, bool) { badShape(key); }

// A text, nothing (or "") when missing or null; another type fails the reading.
std::optional<QString> optText(const Json& o, const char* key) { return checkedString(o, {key}, refuseShape); }
// Folds missing, null and "" into the same empty string; use optText where the caller has to tell
// absence apart.
QString text(const Json& o, const char* key) { return optText(o, key).value_or(QString()); }

// Returns a pointer into `o`, so `o` has to outlive its use. Null means that `o` is no object or
// lacks the key; a key holding JSON null still gives a pointer, which callers test for themselves.
const Json* field(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}
}  // namespace

// The values fill the struct by position and are all strings, so this order has to follow the
// declaration; a swap would still compile.
AgreementDocument AgreementDocument::fromJson(const Json& o) {
  return {text(o, "version"), text(o, "title"), text(o, "content"), text(o, "publishedAt")};
}

// Content made only of white space counts as no document; fetchDocument in the service relies on
// this to turn a blank reply into none.
bool AgreementDocument::readable() const { return !trimmed(content).isEmpty(); }

AgreementStatus AgreementStatus::fromJson(const Json& o) {
  AgreementStatus s;
  // JSON null or another type yields the defaults: nothing to confirm and no document.
  if (!o.is_object()) return s;
  s.needsConfirmation = jsonBool(o, {"needsConfirmation"});
  s.confirmedAt = optText(o, "confirmedAt");
  // A `latest` that is no object is passed over, but a wrong type inside a real one still throws.
  if (const Json* l = field(o, "latest"); l && l->is_object()) s.latest = AgreementDocument::fromJson(*l);
  return s;
}

// The plain strings cannot show absence, the optional ones can. That matters for the times: an
// empty nextNicknameChangeAt is what lets the nickname be changed.
AccountProfile AccountProfile::fromJson(const Json& o) {
  AccountProfile p;
  p.username = text(o, "username");
  p.nickname = text(o, "nickname");
  p.createdAt = text(o, "createdAt");
  p.email = optText(o, "email");
  p.phone = optText(o, "phone");
  p.nicknameUpdatedAt = optText(o, "nicknameUpdatedAt");
  p.nextNicknameChangeAt = optText(o, "nextNicknameChangeAt");
  p.emailBoundAt = optText(o, "emailBoundAt");
  p.phoneBoundAt = optText(o, "phoneBoundAt");
  p.passwordSetAt = optText(o, "passwordSetAt");
  p.passwordSet = jsonBool(o, {"passwordSet"});
  return p;
}

AccountOverview AccountOverview::fromJson(const Json& o) {
  AccountOverview v;
  v.userId = text(o, "userId");
  const Json* a = field(o, "agreement");
  // Missing and null both pass as "no agreement information"; a list, a text or a number here
  // throws.
  if (a && !a->is_null() && !a->is_object()) badShape("agreement");
  v.agreement = AgreementStatus::fromJson(a ? *a : Json::object());
  // Unlike the agreement, a profile of another type is ignored. The record then carries none, and
  // the service's reload keeps the profile it already had.
  if (const Json* p = field(o, "profile"); p && p->is_object()) v.profile = AccountProfile::fromJson(*p);
  return v;
}

// These fields are read without refuseShape, so this reader itself never reaches badShape. A
// device without an id gets "", which devicePath later refuses.
LoginDevice LoginDevice::fromJson(const Json& o) {
  LoginDevice d;
  d.id = optionalString(o, {"id"}).value_or(QString());
  d.label = optionalString(o, {"label"}).value_or(QString());
  d.platform = optionalString(o, {"platform"}).value_or(QString());
  d.lastSeenAt = optionalString(o, {"lastSeenAt"}).value_or(QString());
  d.current = optionalBool(o, {"current"}).value_or(false);
  return d;
}

LoginDeviceList LoginDeviceList::fromJson(const Json& o) {
  LoginDeviceList l;
  // The server's own count, kept apart from the number of entries read below, since entries that
  // are no objects are skipped. The cast drops a fraction.
  if (const std::optional<double> used = optionalNumber(o, {"used"})) l.used = int(*used);
  const Json* devices = field(o, "devices");
  if (devices && devices->is_array()) {
    // Set even for an empty array, so that "no devices" can be told from a reply that held no
    // list.
    l.listed = true;
    for (const Json& d : *devices)
      if (d.is_object()) l.devices.push_back(LoginDevice::fromJson(d));
  }
  return l;
}

InviteInfo InviteInfo::fromJson(const Json& o) {
  InviteInfo i;
  i.code = optionalString(o, {"code"});
  i.promoUrl = optionalString(o, {"promoUrl"}).value_or(QString());
  i.invitedByCode = optionalString(o, {"invitedByCode"});
  // The one checked field of this record: a count of the wrong type throws, a missing one leaves
  // 0.
  if (const std::optional<double> n = checkedNumber(o, {"invitedCount"}, refuseShape)) i.invitedCount = int(*n);
  return i;
}

PasswordChangeResult PasswordChangeResult::fromJson(const Json& o) {
  PasswordChangeResult r;
  // Missing values read as "not the first password" and, below, as 0 sessions revoked; a wrong
  // type throws.
  r.firstTime = checkedBool(o, {"firstTime"}, refuseShape).value_or(false);
  r.revokedSessions = int(checkedNumber(o, {"revokedSessions"}, refuseShape).value_or(0));
  return r;
}

AccountDeletionResult AccountDeletionResult::fromJson(const Json& o) {
  return {text(o, "username"), text(o, "deletedAt")};
}

// Takes a pointer because the reply may lack the `invite` object; null or a non-object gives the
// outcome "nothing submitted".
SignupInviteOutcome SignupInviteOutcome::fromJson(const Json* invite) {
  SignupInviteOutcome out;
  if (!invite || !invite->is_object()) return out;
  out.submitted = jsonBool(*invite, {"submitted"});
  out.reason = optionalString(*invite, {"reason"});
  // An explicit `applied` wins. Without one it is derived: submitted with no reason gives true,
  // submitted with a reason gives false, not submitted gives false.
  out.applied = optionalBool(*invite, {"applied"}).value_or(out.submitted && !out.reason);
  out.code = optionalString(*invite, {"code"});
  return out;
}

Json deviceDescription(const QString& deviceHash, const QString& label) {
  Json d = Json::object();
  d["hash"] = toStd(deviceHash);
  d["label"] = toStd(label);
  // The server's device kinds know only this one.
  d["platform"] = "windows";
  return d;
}

QString machineDeviceLabel() { return QSysInfo::machineHostName(); }

namespace account_api {

// The strings are taken by value, here and below, so that the coroutine owns them while it is
// suspended. `api` is only a reference and has to live until the task ends.
QCoro::Task<SignupResult> signup(ApiClient& api, QString username, QString deviceHash, QString label,
                                 std::optional<QString> inviteCode) {
  Json body = Json::object();
  body["username"] = toStd(username);
  // An empty code is left out altogether, so the server sees the same body as when none was given.
  if (inviteCode && !inviteCode->isEmpty()) body["inviteCode"] = toStd(*inviteCode);
  body["device"] = deviceDescription(deviceHash, label);
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/auth/signup"), body);
  // Held in a variable because field() returns a pointer into it for the next line.
  const Json data = co_await std::move(calling);
  co_return SignupResult{AccountSession::fromJson(data), SignupInviteOutcome::fromJson(field(data, "invite"))};
}

QCoro::Task<AccountSession> login(ApiClient& api, QString identifier, bool asPhone, QString password,
                                  QString deviceHash, QString label) {
  Json body = Json::object();
  // Only the key differs: the server learns from it how to read the identifier.
  body[asPhone ? "phone" : "username"] = toStd(identifier);
  body["password"] = toStd(password);
  body["device"] = deviceDescription(deviceHash, label);
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/auth/login"), body);
  co_return AccountSession::fromJson(co_await std::move(calling));
}

QCoro::Task<AccountSession> refresh(ApiClient& api, QString refreshToken) {
  Json body = Json::object();
  body["refreshToken"] = toStd(refreshToken);
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/auth/refresh"), body);
  co_return AccountSession::fromJson(co_await std::move(calling));
}

QCoro::Task<AccountOverview> fetchAccountOverview(ApiClient& api, QString token) {
  auto calling = api.request(QStringLiteral("GET"), QStringLiteral("/me"), std::nullopt, token);
  co_return AccountOverview::fromJson(co_await std::move(calling));
}

QCoro::Task<AgreementDocument> latestAgreement(ApiClient& api, std::optional<QString> docType) {
  // A blank type counts as none, and the path then goes out without a query.
  const QString type = trimmed(docType.value_or(QString()));
  QString path = QStringLiteral("/agreements/latest");
  // Encoding keeps the type a single query value: "a&b" becomes "a%26b" rather than starting a
  // second parameter. The encoded bytes are ASCII, so fromLatin1 loses nothing.
  if (!type.isEmpty())
    path += QStringLiteral("?docType=") + QString::fromLatin1(QUrl::toPercentEncoding(type));
  auto calling = api.request(QStringLiteral("GET"), path);
  co_return AgreementDocument::fromJson(co_await std::move(calling));
}

QCoro::Task<QString> confirmAgreements(ApiClient& api, QString token) {
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/me/agreements/confirm"), std::nullopt, token);
  const Json data = co_await std::move(calling);
  co_return text(data, "confirmedAt");
}

// The reply's content is not used, but it has to be awaited: a refusal arrives as an exception
// from that await.
QCoro::Task<void> recordConsent(ApiClient& api, QString token, QString docType, QString version) {
  Json body = Json::object();
  body["docType"] = toStd(docType);
  body["version"] = toStd(version);
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/me/consents"), body, token);
  co_await std::move(calling);
}

QCoro::Task<LoginDeviceList> listDevices(ApiClient& api, QString token) {
  auto calling = api.request(QStringLiteral("GET"), QStringLiteral("/me/devices"), std::nullopt, token);
  co_return LoginDeviceList::fromJson(co_await std::move(calling));
}

// The dots are refused by hand because percent-encoding leaves them unchanged. Other ids stay
// within one segment, for instance "a/b" becomes "a%2Fb".
std::optional<QString> devicePath(const QString& deviceId) {
  if (deviceId.isEmpty() || deviceId == QLatin1String(".") || deviceId == QLatin1String("..")) return std::nullopt;
  return QStringLiteral("/me/devices/") + QString::fromLatin1(QUrl::toPercentEncoding(deviceId));
}

QCoro::Task<void> removeDevice(ApiClient& api, QString token, QString deviceId) {
  const std::optional<QString> path = devicePath(deviceId);
  // Thrown inside the coroutine, so the caller meets it when awaiting the task, like a server
  // error.
  if (!path) throw ApiError(QStringLiteral("这台设备没有可用的编号，移除不了"));
  auto calling = api.request(QStringLiteral("DELETE"), *path, Json::object(), token);
  co_await std::move(calling);
}

QCoro::Task<InviteInfo> getInvite(ApiClient& api, QString token) {
  auto calling = api.request(QStringLiteral("GET"), QStringLiteral("/me/invite"), std::nullopt, token);
  co_return InviteInfo::fromJson(co_await std::move(calling));
}

// Same path as getInvite; the method alone makes it create, and the reply is read into the same
// record.
QCoro::Task<InviteInfo> createInvite(ApiClient& api, QString token) {
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/me/invite"), Json::object(), token);
  co_return InviteInfo::fromJson(co_await std::move(calling));
}

QCoro::Task<AccountProfile> changeNickname(ApiClient& api, QString token, QString nickname) {
  Json body = Json::object();
  body["nickname"] = toStd(nickname);
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/me/nickname"), body, token);
  co_return AccountProfile::fromJson(co_await std::move(calling));
}

QCoro::Task<PasswordChangeResult> setPassword(ApiClient& api, QString token, QString newPassword,
                                              std::optional<QString> oldPassword) {
  Json body = Json::object();
  // Left out when empty, which is how a first password is set without an old one.
  if (oldPassword && !oldPassword->isEmpty()) body["oldPassword"] = toStd(*oldPassword);
  body["newPassword"] = toStd(newPassword);
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/me/password"), body, token);
  co_return PasswordChangeResult::fromJson(co_await std::move(calling));
}

QCoro::Task<AccountDeletionResult> deleteAccount(ApiClient& api, QString token, QString confirmUsername) {
  Json body = Json::object();
  body["confirmUsername"] = toStd(confirmUsername);
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/me/deletion"), body, token);
  co_return AccountDeletionResult::fromJson(co_await std::move(calling));
}

// Returns no profile, unlike changeNickname, so the caller updates its own copy of the phone
// number.
QCoro::Task<void> bindPhone(ApiClient& api, QString token, QString phone) {
  Json body = Json::object();
  body["phone"] = toStd(phone);
  auto calling = api.request(QStringLiteral("POST"), QStringLiteral("/me/phone"), body, token);
  co_await std::move(calling);
}

}  // namespace account_api
}  // namespace pnd
