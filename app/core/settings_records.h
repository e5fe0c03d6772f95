#pragma once

// The small records inside settings.json: onboarding, WebDAV, analytics
// consent. Readers take lowerCamelCase or snake_case keys; a present value of
// the wrong type throws SettingsReadStop (the settings reader then keeps what
// it read so far and leaves the rest at its initial values).

#include "core/json.h"
#include "core/micro_time.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace pnd {

class SettingsReadStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OnboardingState {
  bool completed = false;
  int schemaVersion = 1;  // a stored object without it reads 0
  std::optional<MicroTime> completedAt;
  std::optional<QString> selectedProviderId;
  std::optional<QString> selectedModelId;
  bool localOnlyMode = false;
  int lastStep = 0;
  std::optional<Json> wizardState;  // kept unchanged

  Json toJson() const;
  static OnboardingState fromJson(const Json& obj);  // throws SettingsReadStop
  bool operator==(const OnboardingState&) const = default;
};

// The address as typed without a user name or password written into it
// ("https://u:p@dav.example/x" → "https://dav.example/x"); every other
// address as it is. What is saved, shown and keyed by.
QString webDavAddressWithoutAccount(const QString& address);
// The password written into an address, or empty.
QString passwordInAddress(const QString& address);

struct WebDavSettings {
  QString serverUrl;
  QString username;
  QString password;  // memory only, never written
  bool hasPassword = false;
  QString remotePath = QStringLiteral("/Pendraleth/");
  bool enabled = false;  // a stored object without it reads true
  bool syncProjects = true;
  bool syncSkills = true;
  bool syncConversations = false;

  WebDavSettings copyWith(std::optional<QString> password, std::optional<bool> hasPassword = std::nullopt) const;
  // Without the password.
  Json toJson() const;
  // `plainPassword` receives a non-empty "password" of an old file; the
  // record keeps an empty password. Throws SettingsReadStop.
  static WebDavSettings fromJson(const Json& obj, QString* plainPassword);
  bool operator==(const WebDavSettings&) const = default;
};

struct AnalyticsConsent {
  bool enabled = true;
  QString anonymousId;  // a random version-4 UUID when missing or empty

  static AnalyticsConsent init(bool enabled = true, const QString& anonymousId = {});
  Json toJson() const;
  static AnalyticsConsent fromJson(const Json& obj);  // throws SettingsReadStop
};

// A new random version-4 UUID, lower-case with hyphens.
QString newAnonymousId();

}  // namespace pnd
