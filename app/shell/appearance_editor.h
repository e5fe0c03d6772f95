#pragma once

// The setters behind the appearance page's controls. Each changes what the
// control stands for and then notifies the settings listeners and saves, or
// does nothing at all when the value is unchanged, so a slider dragged over
// its current value writes no file. The touched flags record that the
// writer has chosen a value, which keeps later factory-default migrations
// away from it.

#include "core/appearance_settings.h"

#include <functional>
#include <optional>

namespace pnd {

class SettingsService;

class AppearanceEditor {
 public:
  AppearanceEditor(AppearanceSettings& settings, std::function<void()> notifyAndSave)
      : s_(settings), notify_(std::move(notifyAndSave)) {}
  // Over the settings service's record and its notify-and-save.
  static AppearanceEditor of(SettingsService& service);

  AppearanceSettings& settings() { return s_; }

  // The style by value name (anything else: spacious). A new style moves the
  // glass to its default until the writer has touched the glass slider.
  void setStyle(const QString& key);
  void setAccent(const QString& key);
  void setChatBackground(bool dark, const QString& key);
  void setWallpaperPath(std::optional<QString> path);
  // Clamped to 0..1; moves under 0.001 are not stored (but the first one
  // still records that the slider was touched).
  void setWallpaperGlass(double value);
  void setSoundEnabled(bool enabled);
  void setSoundPath(std::optional<QString> path);
  void setFontSize(FontSizeSlot slot, double value);
  // Stores the key, and the custom family only for "custom".
  void setFontFamily(const QString& key, std::optional<QString> customFamily);
  // Adds or repoints an imported family; nothing when already so.
  void setImportedFont(const QString& family, const QString& path);

 private:
  void changed() {
    if (notify_) notify_();
  }
  AppearanceSettings& s_;
  std::function<void()> notify_;
};

}  // namespace pnd
