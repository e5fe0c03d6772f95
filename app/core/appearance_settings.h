#pragma once

// The look-and-sound choices (the "appearance" object of settings.json) and
// the application-wide text scaler. Changed factory defaults are migrated
// once per value: a value still equal to the old default moves to the new
// one; a value the writer chose is kept and marked as touched.

#include "core/core_enums.h"
#include "core/json.h"

#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

inline const QString kDefaultFontFamilyKey = QStringLiteral("lxgw");
QString defaultFontFamilyKey();

// "spacious", "fresh", "blackGold"; anything else gives spacious.
AppStyle appStyleFromKey(const QString& key);
QString appStyleKey(AppStyle style);
// The wallpaper glass a style starts with (its style metrics): 0.3 for
// spacious and blackGold, 0.0 for fresh.
double defaultWallpaperGlass(AppStyle style);

// "serif" / "Noto Serif SC" -> "system"; else nothing.
std::optional<QString> retiredFontKeyMigration(const QString& key);
// "serif" / "system" / "Noto Serif SC" -> "lxgw"; else nothing.
std::optional<QString> desktopFontKeyMigration(const QString& key);

enum class FontSizeSlot { chat, editor, body, small, nav };

struct FontSizeParams {
  const char* logName;  // "聊天字号" …
  double minimum;
  double maximum;
  double oldDefault;
  double newDefault;
};
const FontSizeParams& fontSizeParams(FontSizeSlot slot);

struct MigratedFontSize {
  bool touched;
  double size;
};
// See the settings migration rules: a stored number is clamped; touched keeps
// it; the old factory default (within 0.001) moves to the new one with a log
// line; the new default stays untouched; anything else becomes touched.
MigratedFontSize migrateFontSize(const Json* stored, bool touched, double current, const FontSizeParams& params);

class AppearanceSettings {
 public:
  using ChangeCallback = std::function<void()>;
  // The defaults, with the settings service's notify-and-save as callback.
  static AppearanceSettings defaults(ChangeCallback onChange = {});

  QString accentKey = QStringLiteral("ink");
  QString chatBackgroundLight = QStringLiteral("theme");
  QString chatBackgroundDark = QStringLiteral("theme");
  std::optional<QString> wallpaperPath;
  QString styleKey = QStringLiteral("spacious");
  bool styleTouched = false;
  bool styleDefaultMigratedV1 = false;
  double wallpaperGlass = 0.3;
  bool wallpaperGlassTouched = false;
  bool soundEnabled = true;
  std::optional<QString> soundPath;
  QString fontFamilyKey = kDefaultFontFamilyKey;
  std::optional<QString> customFontFamily;
  QMap<QString, QString> importedFonts;  // family name -> font file path
  double chatFontSize = 16;
  double editorFontSize = 19;
  double bodyFontSize = 16;
  double smallFontSize = 14;
  double navFontSize = 16;
  bool chatFontTouched = false;
  bool editorFontTouched = false;
  bool bodyFontTouched = false;
  bool smallFontTouched = false;
  bool navFontTouched = false;
  QString librarySortKey = QStringLiteral("recent");
  QString libraryViewKey = QStringLiteral("grid");

  AppStyle style() const { return appStyleFromKey(styleKey); }
  ProjectLibrarySort librarySort() const;
  ProjectLibraryView libraryView() const;
  QMap<QString, QString> importedFontsView() const { return importedFonts; }
  double fontSize(FontSizeSlot slot) const;

  // Applies a stored object (nothing changes for a non-object), running the
  // once-per-value migrations. Never throws.
  void readJson(const Json* json);
  Json toJson() const;

  void setChangeCallback(ChangeCallback cb) { onChange_ = std::move(cb); }

  // Setters used by the appearance, font and sound pages: change the field,
  // set its touched flag where there is one, then call the callback.
  void setStyle(AppStyle style);
  void setAccentKey(const QString& key);
  void setChatBackground(bool dark, const QString& key);
  void setWallpaperPath(std::optional<QString> path);
  void setWallpaperGlass(double glass);
  void setSoundEnabled(bool enabled);
  void setSoundPath(std::optional<QString> path);
  void setFontFamilyKey(const QString& key, std::optional<QString> customFamily = std::nullopt);
  void addImportedFont(const QString& family, const QString& path);
  void removeImportedFont(const QString& family);
  void setFontSize(FontSizeSlot slot, double size);  // clamped to the slot's range
  void setLibrarySort(ProjectLibrarySort sort);
  void setLibraryView(ProjectLibraryView view);

 private:
  void changed() {
    if (onChange_) onChange_();
  }
  ChangeCallback onChange_;
};

// factor × (x, plus the boost when x ≤ 13.5), never below 0.
struct AppTextScaler {
  double factor = 1.0;
  double smallBoost = 0.0;
  double scale(double fontSize) const;
  // "app text (1.15x)" or "app text (1.15x, small +1.0)".
  QString describe() const;
  bool operator==(const AppTextScaler&) const = default;
};

}  // namespace pnd
