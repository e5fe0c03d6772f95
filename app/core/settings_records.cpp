#include "core/settings_records.h"

#include "core/settings_json.h"

#include <QUrl>
#include <QUuid>
#include <algorithm>

namespace pnd {

namespace {

[[noreturn]] void stop(const char* record, const char* key) {
  throw SettingsReadStop(std::string(record) + "." + key + " has the wrong type");
}

std::optional<bool> optBool(const Json& o, const char* record, const char* key) {
  const Json* v = settingsField(o, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) stop(record, key);
  return v->get<bool>();
}

std::optional<int> optInt(const Json& o, const char* record, const char* key) {
  const Json* v = settingsField(o, key);
  if (!v) return std::nullopt;
  if (!v->is_number_integer()) stop(record, key);
  return static_cast<int>(v->get<int64_t>());
}

std::optional<QString> optText(const Json& o, const char* record, const char* key) {
  const Json* v = settingsField(o, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) stop(record, key);
  return fromStd(v->get_ref<const std::string&>());
}

}  // namespace

QString newAnonymousId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

Json OnboardingState::toJson() const {
  Json j = Json::object();
  j["completed"] = completed;
  j["schemaVersion"] = schemaVersion;
  if (completedAt) j["completedAt"] = toStd(completedAt->toIsoUtc());
  if (selectedProviderId) j["selectedProviderId"] = toStd(*selectedProviderId);
  if (selectedModelId) j["selectedModelId"] = toStd(*selectedModelId);
  j["localOnlyMode"] = localOnlyMode;
  j["lastStep"] = lastStep;
  if (wizardState) j["wizardState"] = *wizardState;
  return j;
}

OnboardingState OnboardingState::fromJson(const Json& o) {
  OnboardingState s;
  s.completed = optBool(o, "onboarding", "completed").value_or(false);
  s.schemaVersion = optInt(o, "onboarding", "schemaVersion").value_or(0);
  if (auto t = optText(o, "onboarding", "completedAt")) {
    auto parsed = MicroTime::parseIso(*t);
    if (!parsed) stop("onboarding", "completedAt");
    s.completedAt = *parsed;
  }
  s.selectedProviderId = optText(o, "onboarding", "selectedProviderId");
  s.selectedModelId = optText(o, "onboarding", "selectedModelId");
  s.localOnlyMode = optBool(o, "onboarding", "localOnlyMode").value_or(false);
  s.lastStep = optInt(o, "onboarding", "lastStep").value_or(0);
  if (const Json* w = settingsField(o, "wizardState")) {
    if (!w->is_object()) stop("onboarding", "wizardState");
    s.wizardState = *w;
  }
  return s;
}

WebDavSettings WebDavSettings::copyWith(std::optional<QString> newPassword, std::optional<bool> newHasPassword) const {
  WebDavSettings c = *this;
  if (newPassword) c.password = *newPassword;
  if (newHasPassword) c.hasPassword = *newHasPassword;
  return c;
}

Json WebDavSettings::toJson() const {
  Json j = Json::object();
  j["serverUrl"] = toStd(serverUrl);
  j["username"] = toStd(username);
  j["hasPassword"] = hasPassword;
  j["remotePath"] = toStd(remotePath);
  j["enabled"] = enabled;
  j["syncProjects"] = syncProjects;
  j["syncSkills"] = syncSkills;
  j["syncConversations"] = syncConversations;
  return j;
}

WebDavSettings WebDavSettings::fromJson(const Json& o, QString* plainPassword) {
  WebDavSettings s;
  s.serverUrl = optText(o, "webdav", "serverUrl").value_or(QString());
  s.username = optText(o, "webdav", "username").value_or(QString());
  s.hasPassword = optBool(o, "webdav", "hasPassword").value_or(false);
  s.remotePath = optText(o, "webdav", "remotePath").value_or(QStringLiteral("/Pendraleth/"));
  s.enabled = optBool(o, "webdav", "enabled").value_or(true);
  s.syncProjects = optBool(o, "webdav", "syncProjects").value_or(true);
  s.syncSkills = optBool(o, "webdav", "syncSkills").value_or(true);
  s.syncConversations = optBool(o, "webdav", "syncConversations").value_or(false);
  // An old file may still hold the password in the clear: hand it over for
  // the move into protected storage, never keep it in the record.
  if (const Json* p = settingsField(o, "password"); p && p->is_string() && plainPassword) {
    const QString pw = fromStd(p->get_ref<const std::string&>());
    if (!pw.isEmpty()) *plainPassword = pw;
  }
  return s;
}

AnalyticsConsent AnalyticsConsent::init(bool enabled, const QString& anonymousId) {
  return AnalyticsConsent{enabled, anonymousId.isEmpty() ? newAnonymousId() : anonymousId};
}

Json AnalyticsConsent::toJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["anonymousId"] = toStd(anonymousId);
  return j;
}

AnalyticsConsent AnalyticsConsent::fromJson(const Json& o) {
  const bool enabled = optBool(o, "analyticsConsent", "enabled").value_or(true);
  const QString id = optText(o, "analyticsConsent", "anonymousId").value_or(QString());
  return init(enabled, id);
}

namespace {

// The user-info of "scheme://user:pass@host/…": its start and length, or
// none.
std::optional<std::pair<qsizetype, qsizetype>> userInfoSpan(const QString& address) {
  const qsizetype scheme = address.indexOf(QStringLiteral("://"));
  const qsizetype from = scheme < 0 ? 0 : scheme + 3;
  qsizetype end = address.size();
  for (QChar c : {u'/', u'?', u'#'})
    if (const qsizetype at = address.indexOf(c, from); at >= 0) end = std::min(end, at);
  const qsizetype at = address.lastIndexOf(u'@', end - 1);
  if (at < from) return std::nullopt;
  return std::pair{from, at + 1 - from};
}

}  // namespace

QString webDavAddressWithoutAccount(const QString& address) {
  const auto span = userInfoSpan(address);
  if (!span) return address;
  return QString(address).remove(span->first, span->second);
}

QString passwordInAddress(const QString& address) {
  const auto span = userInfoSpan(address);
  if (!span) return {};
  const QString info = address.mid(span->first, span->second - 1);
  const qsizetype colon = info.indexOf(u':');
  return colon < 0 ? QString() : QUrl::fromPercentEncoding(info.mid(colon + 1).toUtf8());
}

}  // namespace pnd
