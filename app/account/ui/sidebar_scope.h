#pragma once
// What the workspace places above the side bar for the account card: the
// theme mode setting, its setter and the opener of a settings page. An
// unset member means "not available": the card then treats the mode as
// dark, changes no mode and opens settings through its own callback.
#include "core/core_enums.h"

#include <functional>

namespace pnd {

class SettingsService;

// What the side bar's account card and settings shortcuts reach.
struct SidebarScope {
  // The theme mode setting and its setter; unset: dark, and no change.
  std::function<ThemeMode()> themeMode;
  std::function<void(ThemeMode)> setThemeMode;
  // Opens the settings frame at a page index.
  std::function<void(int)> openSettingsPage;
};

// The scope over a settings service (null: the start-up failed, so the mode
// reads dark and cannot change) and the settings frame's page opener. The
// scope holds the service weakly: once it is gone the scope acts as if there
// were none.
SidebarScope makeSidebarScope(SettingsService* settings, std::function<void(int)> openSettingsPage);

// The mode the scope reports; dark without a scope or without a reader.
ThemeMode sidebarThemeMode(const SidebarScope* scope);

}  // namespace pnd
