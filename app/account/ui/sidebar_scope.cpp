/*
 * Binds the side bar's callbacks to a settings service and reads the mode through them, falling
 * back to dark wherever the scope, its reader or the service is absent.
 */
#include "account/ui/sidebar_scope.h"

#include "core/settings_service.h"

#include <QPointer>

namespace pnd {

SidebarScope makeSidebarScope(SettingsService* settings, std::function<void(int)> openSettingsPage) {
  SidebarScope scope;
  scope.openSettingsPage = std::move(openSettingsPage);
  // Leaves both mode callbacks empty; sidebarThemeMode() tests for that before calling.
  if (!settings) return scope;
  QPointer<SettingsService> weak(settings);
  scope.themeMode = [weak] { return weak ? weak->themeMode() : ThemeMode::dark; };
  scope.setThemeMode = [weak](ThemeMode mode) {
    if (weak) weak->setThemeMode(mode);
  };
  return scope;
}

ThemeMode sidebarThemeMode(const SidebarScope* scope) {
  if (!scope || !scope->themeMode) return ThemeMode::dark;
  return scope->themeMode();
}

}  // namespace pnd
