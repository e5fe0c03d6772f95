#include "core/settings_access.h"

#include "core/settings_service.h"

namespace pnd {

namespace {
std::function<SettingsService*()>& lookupSlot() {
  static std::function<SettingsService*()> slot;
  return slot;
}
}  // namespace

void SettingsAccess::setServiceLookup(std::function<SettingsService*()> lookup) { lookupSlot() = std::move(lookup); }

std::optional<SettingsAccess> SettingsAccess::current() {
  if (!lookupSlot()) return std::nullopt;
  try {
    if (SettingsService* s = lookupSlot()()) return SettingsAccess(s);
  } catch (...) {
    // An unassigned slot of the container counts as no service.
  }
  return std::nullopt;
}

std::optional<QString> SettingsAccess::folderFor(PickerPurpose purpose) const {
  return service_ ? service_->pickerDirectory(valueName(purpose)) : std::nullopt;
}

void SettingsAccess::rememberFolder(PickerPurpose purpose, const QString& folder) {
  if (service_) service_->setPickerDirectory(valueName(purpose), folder);
}

PickerFolders& PickerFolders::instance() {
  static PickerFolders folders;
  return folders;
}

std::optional<QString> PickerFolders::folderFor(PickerPurpose purpose) const {
  auto it = folders_.constFind(valueName(purpose));
  if (it == folders_.cend()) return std::nullopt;
  return *it;
}

void PickerFolders::rememberFolder(PickerPurpose purpose, const QString& folder) {
  folders_.insert(valueName(purpose), folder);
}

namespace {
// Forwards to the process-wide in-memory store.
class PickerFoldersRef : public PickerFolderStore {
 public:
  std::optional<QString> folderFor(PickerPurpose p) const override { return PickerFolders::instance().folderFor(p); }
  void rememberFolder(PickerPurpose p, const QString& f) override { PickerFolders::instance().rememberFolder(p, f); }
};
}  // namespace

std::unique_ptr<PickerFolderStore> pickerFolderStore() {
  if (auto access = SettingsAccess::current()) return std::make_unique<SettingsAccess>(*access);
  return std::make_unique<PickerFoldersRef>();
}

}  // namespace pnd
