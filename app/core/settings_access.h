#pragma once

// Where file and folder dialogs open: the folder remembered for each
// PickerPurpose. SettingsAccess keeps it in settings.json
// (pickerDirectories); PickerFolders keeps it in memory while no settings
// service exists (before start-up made it, or after a failed start).

#include "core/core_enums.h"

#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class SettingsService;

class PickerFolderStore {
 public:
  virtual ~PickerFolderStore() = default;
  virtual std::optional<QString> folderFor(PickerPurpose purpose) const = 0;
  virtual void rememberFolder(PickerPurpose purpose, const QString& folder) = 0;
};

class SettingsAccess : public PickerFolderStore {
 public:
  explicit SettingsAccess(SettingsService* service) : service_(service) {}

  // A SettingsAccess over the settings service of the service container, or
  // nothing while that service does not exist.
  static std::optional<SettingsAccess> current();
  // Installed by the composition root: answers the container's settings
  // service, or null while it is unassigned.
  static void setServiceLookup(std::function<SettingsService*()> lookup);

  std::optional<QString> folderFor(PickerPurpose purpose) const override;
  // Nothing for an empty folder or the folder already stored; otherwise
  // stores it and saves without waiting and without notifying.
  void rememberFolder(PickerPurpose purpose, const QString& folder) override;
  SettingsService* service() const { return service_; }

 private:
  SettingsService* service_;
};

class PickerFolders : public PickerFolderStore {
 public:
  static PickerFolders& instance();
  std::optional<QString> folderFor(PickerPurpose purpose) const override;
  void rememberFolder(PickerPurpose purpose, const QString& folder) override;
  void clear() { folders_.clear(); }

 private:
  QMap<QString, QString> folders_;
};

// SettingsAccess::current() when there is one, else PickerFolders::instance().
std::unique_ptr<PickerFolderStore> pickerFolderStore();

}  // namespace pnd
