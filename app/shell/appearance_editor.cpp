/*
 * Applies one control's change at a time to an appearance record that the editor refers to but
 * does not own. Each setter compares the new value with the stored one, writes the fields it
 * affects and calls changed() last, so listeners see a finished state. Settings with a touched
 * flag also notify when the value stays the same but the flag is set for the first time.
 */
#include "shell/appearance_editor.h"

#include "core/settings_service.h"
#include "shell/style_metrics.h"

#include <algorithm>
#include <cmath>

namespace pnd {

// The editor keeps a reference to the service's record and its callback captures the service
// itself, so the service must outlive the editor.
AppearanceEditor AppearanceEditor::of(SettingsService& service) {
  return AppearanceEditor(service.appearance(), [&service] { service.notifyAndSave(); });
}

void AppearanceEditor::setStyle(const QString& key) {
  const AppStyle style = enumFromNameOr<AppStyle>(key, AppStyle::spacious);
  const bool wasTouched = s_.styleTouched;
  s_.styleTouched = true;
  // The name comes from the resolved style, so an unknown key is stored as the spacious style's
  // name and not as the raw text.
  const QString name = valueName(style);
  if (name != s_.styleKey) {
    s_.styleKey = name;
    if (!s_.wallpaperGlassTouched) s_.wallpaperGlass = StyleMetrics::of(style).defaultWallpaperGlass;
    changed();
  } else if (!wasTouched) {
    changed();
  }
}

void AppearanceEditor::setAccent(const QString& key) {
  if (key == s_.accentKey) return;
  s_.accentKey = key;
  changed();
}

void AppearanceEditor::setChatBackground(bool dark, const QString& key) {
  QString& slot = dark ? s_.chatBackgroundDark : s_.chatBackgroundLight;
  if (slot == key) return;
  slot = key;
  changed();
}

void AppearanceEditor::setWallpaperPath(std::optional<QString> path) {
  if (path == s_.wallpaperPath) return;
  s_.wallpaperPath = std::move(path);
  changed();
}

void AppearanceEditor::setWallpaperGlass(double value) {
  if (std::isnan(value)) value = s_.wallpaperGlass;
  const double v = std::clamp(value, 0.0, 1.0);
  const bool wasTouched = s_.wallpaperGlassTouched;
  s_.wallpaperGlassTouched = true;
  // Each move is measured from the stored value, so slow steps add up: from 0.5, 0.5004 is dropped
  // but 0.5012 is stored.
  if (std::abs(v - s_.wallpaperGlass) >= 0.001) {
    s_.wallpaperGlass = v;
    changed();
  } else if (!wasTouched) {
    changed();
  }
}

void AppearanceEditor::setSoundEnabled(bool enabled) {
  if (enabled == s_.soundEnabled) return;
  s_.soundEnabled = enabled;
  changed();
}

void AppearanceEditor::setSoundPath(std::optional<QString> path) {
  if (path == s_.soundPath) return;
  s_.soundPath = std::move(path);
  changed();
}

void AppearanceEditor::setFontSize(FontSizeSlot slot, double value) {
  const FontSizeParams& p = fontSizeParams(slot);
  double* size = nullptr;
  bool* touched = nullptr;
  // One clamp and comparison below serves whichever size and flag are picked here. A new slot
  // needs its own case, because both pointers are dereferenced afterwards.
  switch (slot) {
    case FontSizeSlot::chat: size = &s_.chatFontSize; touched = &s_.chatFontTouched; break;
    case FontSizeSlot::editor: size = &s_.editorFontSize; touched = &s_.editorFontTouched; break;
    case FontSizeSlot::body: size = &s_.bodyFontSize; touched = &s_.bodyFontTouched; break;
    case FontSizeSlot::small: size = &s_.smallFontSize; touched = &s_.smallFontTouched; break;
    case FontSizeSlot::nav: size = &s_.navFontSize; touched = &s_.navFontTouched; break;
  }
  // A NaN is no size: the stored one stays (the difference test alone would
  // let it through and store NaN).
  if (std::isnan(value)) value = *size;
  const double v = std::clamp(value, p.minimum, p.maximum);
  const double diff = std::abs(v - *size);
  // A NaN difference means the stored size is NaN. NaN >= 0.01 is false, so the second test is
  // what lets a valid size replace it.
  if (diff >= 0.01 || std::isnan(diff)) {
    *size = v;
    *touched = true;
    changed();
  } else if (!*touched) {
    *touched = true;
    changed();
  }
}

void AppearanceEditor::setFontFamily(const QString& key, std::optional<QString> customFamily) {
  if (key == s_.fontFamilyKey && customFamily == s_.customFontFamily) return;
  s_.fontFamilyKey = key;
  if (key == QStringLiteral("custom")) s_.customFontFamily = std::move(customFamily);
  changed();
}

void AppearanceEditor::setImportedFont(const QString& family, const QString& path) {
  const auto it = s_.importedFonts.constFind(family);
  if (it != s_.importedFonts.constEnd() && it.value() == path) return;
  s_.importedFonts.insert(family, path);
  changed();
}

}  // namespace pnd
