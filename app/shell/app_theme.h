#pragma once

// The two themes (light and dark) built from the appearance settings: the
// palette with the writer's accent, chat background and wallpaper glass, the
// style's metrics, a colour scheme and a text theme. What the widget toolkit
// gets out of a theme is a QPalette and one generated style sheet; both are
// pure functions of the theme, so the controller only rebuilds them when an
// input changed.

#include "core/appearance_settings.h"
#include "shell/app_palette.h"
#include "shell/style_metrics.h"

#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

// The family every text falls back to for Chinese: without it Qt picks a
// Japanese face from whatever CJK font is installed.
inline const QString kCjkFallbackFamily = QStringLiteral("WenQuanYi Micro Hei");

struct TextStyle {
  double size = 14;
  int weight = 400;
  double letterSpacing = 0;
  double lineHeight = 1.4;  // a multiple of the size
  QRgb color = 0xFF000000;
  bool operator==(const TextStyle&) const = default;
};

struct TextTheme {
  TextStyle displayLarge, displayMedium, displaySmall;
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle labelLarge, labelMedium, labelSmall;
  bool operator==(const TextTheme&) const = default;
};

struct ColorSchemeRoles {
  QRgb primary, onPrimary, primaryContainer, onPrimaryContainer;
  QRgb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QRgb error, onError;
  QRgb surface, onSurface, surfaceContainerHighest, onSurfaceVariant, outline;
  QRgb background, onBackground;
  bool operator==(const ColorSchemeRoles&) const = default;
};

struct AppTheme {
  bool dark = false;
  AppPalette palette = defaultPalette();
  ColorSchemeRoles scheme{};
  TextTheme text;
  std::optional<QString> fontFamily;  // none: the platform's default font
  double bodySize = 16, navSize = 16, smallSize = 14;
  double snackInset = 16;

  const StyleMetrics& metrics() const { return palette.metrics(); }
  QRgb dividerColor() const { return withAlpha(palette.border, dark ? 0.5 : 0.6); }
  QRgb cardBorderColor() const { return withAlpha(palette.border, metrics().hairlineBorders ? 1.0 : 0.5); }
  QRgb snackBorderColor() const;
  bool operator==(const AppTheme&) const = default;
};

struct ThemePair {
  AppTheme light;
  AppTheme dark;
  bool operator==(const ThemePair&) const = default;
};

inline constexpr double kSnackBarInset = 16;

// Line height h of a style of size s becomes h + lineExtra / s.
double lineHeightWithExtra(double h, double size, double lineExtra);

// One theme of one brightness from a finished palette.
AppTheme buildAppTheme(const AppPalette& palette, bool dark, double bodySize, double navSize, double smallSize,
                       double snackInset, std::optional<QString> fontFamily);
// The palette of one brightness: the style's built-in palette with the
// custom accent, the chat background and the wallpaper glass applied.
AppPalette themePalette(const AppearanceSettings& settings, bool dark);
// Both themes from the settings; `fontFamily` is the family the interface
// uses (already resolved to what the font files declare), none for the
// platform's default.
ThemePair buildThemePair(const AppearanceSettings& settings, std::optional<QString> fontFamily,
                         double snackInset = kSnackBarInset);
// The themes of a failed start-up: black-gold, style blackGold, no family,
// body 16, navigation 16, small 14.
ThemePair fallbackThemePair();

// The text scaler of the window: the style's text scale times the system's,
// and small texts boosted by smallFontSize - 13 (0 when none).
AppTextScaler appTextScalerFor(AppStyle style, std::optional<double> smallFontSize, double systemTextScale = 1.0);
// True when the scaler changes nothing (factor 1 within 0.001, boost 0).
bool isIdentityScaler(const AppTextScaler& scaler);

// What the toolkit gets: the palette roles, the fonts and one style sheet
// for the whole widget tree (colours, weights, borders, spacing — no text
// sizes, which go through fonts). Widgets pick their look through dynamic properties:
// pndRole (page, card, settings-card, app-bar, nav-bar, snack, divider,
// primary, swatch-row …) and pndText (a text theme slot: "bodyMedium" …).
QPalette buildQtPalette(const AppTheme& theme);
QString buildStyleSheet(const AppTheme& theme, const AppTextScaler& scaler);
// The application font: the family (or the platform's), the CJK fallback,
// the scaled body size.
QFont buildAppFont(const AppTheme& theme, const AppTextScaler& scaler, std::optional<double> size = std::nullopt);
// The unscaled size of a text role: a text theme slot ("bodyMedium") or a
// size key ("12", "small", "nav", "body"); none for an unknown role.
std::optional<double> fontRoleSize(const AppTheme& theme, const QString& textSlot, const QString& sizeKey);
QStringList fontFamiliesFor(const AppTheme& theme);

}  // namespace pnd
