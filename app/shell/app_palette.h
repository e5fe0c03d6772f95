#pragma once

// The twelve colours every screen paints with, carried by the current theme.
// Colours are 0xAARRGGBB values; "colour c at alpha a" is c with its alpha
// replaced by a (0..1), see withAlpha.

#include "core/core_enums.h"
#include "shell/style_metrics.h"

#include <QColor>
#include <QMetaType>
#include <QRgb>
#include <optional>

class QObject;

namespace pnd {

// c with its alpha replaced by a (clamped to 0..1).
QRgb withAlpha(QRgb c, double a);
// Channel-wise linear interpolation (alpha, red, green, blue) at t.
QRgb lerpRgb(QRgb a, QRgb b, double t);
// The sRGB relative luminance of WCAG 2.0 (alpha ignored).
double relativeLuminance(QRgb c);
// 0xFF1A1A1A on backgrounds whose luminance is above 0.5, else 0xFFFFFFFF.
QRgb contrastingTextColor(QRgb background);
inline QColor qcolor(QRgb c) { return QColor::fromRgba(c); }
// "rgba(r, g, b, a)" for style sheets.
QString cssColor(QRgb c);

struct AppPalette {
  QRgb surface;        // page background, app bars, dialogs, menus
  QRgb surfaceAlt;     // cards, filled inputs, navigation bar, settings cards
  QRgb surfaceRaised;  // the highest surface level
  QRgb textPrimary;
  QRgb textSecondary;  // secondary text, unselected navigation
  QRgb textTertiary;   // hints, captions, value read-outs
  QRgb overlay;        // faint overlay tint
  QRgb border;         // borders, outlines, dividers
  QRgb accent;         // selected states, links, slider and caret
  QRgb accentAlt;
  QRgb alert;          // warm alert colour
  QRgb alertAlt;
  bool translucent;    // a wallpaper shows through the surfaces
  AppStyle style;

  // The palette of the theme in effect at `context` (the nearest ancestor
  // carrying a palette of its own, else the installed application theme),
  // or the default palette when there is none.
  static AppPalette of(const QObject* context = nullptr);

  struct Changes {
    std::optional<QRgb> surface, surfaceAlt, surfaceRaised, accent, accentAlt;
    std::optional<bool> translucent;
  };
  AppPalette copyWith(const Changes& changes) const;
  // The palette between this one and `other` at t: colours channel by
  // channel; translucent and style from `other` at t >= 0.5 (and for NaN).
  AppPalette lerp(const AppPalette& other, double t) const;

  const StyleMetrics& metrics() const { return StyleMetrics::of(style); }
  // The page background: surface, fully transparent while a wallpaper shows.
  QRgb baseColor() const { return translucent ? withAlpha(surface, 0) : surface; }
  // Dialogs, menus, sheets and drawers: surface at full opacity.
  QRgb solidSurface() const { return withAlpha(surface, 1); }

  bool operator==(const AppPalette&) const = default;
};

// The colours that mean the same in every theme and style, kept beside the
// palette rather than in it: the error red (also the theme scheme's error
// role), the states of a connection check, and the hues of the badges.
struct StatusColors {
  static constexpr QRgb error = 0xFFDC2626;     // error text and frames, unsaved marks, stop, recording
  static constexpr QRgb checking = 0xFFF59E0B;  // a check under way
  static constexpr QRgb passed = 0xFF22C55E;    // a check that passed
  static constexpr QRgb failed = 0xFFEF4444;    // a check that failed
  static constexpr QRgb positive = 0xFF1AAE39;  // saved, off-peak, a high success rate
  static constexpr QRgb caution = 0xFFDD5B00;   // peak hours, a channel, a low success rate
  static constexpr QRgb info = 0xFF0075DE;      // the price ratio
  static constexpr QRgb notice = 0xFF323232;    // the background of a passing notice (white text)
};
// "color: …;" in the error red, for a label that shows an error.
QString errorTextStyleSheet();

// The built-in palettes. spacious and blackGold share the black-gold
// colours; fresh has its own.
AppPalette builtInPalette(AppStyle style, bool dark);
// The black-gold light palette with style blackGold.
AppPalette defaultPalette();

// The palette installed for the whole application (the theme controller
// sets it when the theme changes); none before any theme is applied.
void setInstalledPalette(std::optional<AppPalette> palette);
std::optional<AppPalette> installedPalette();
// A subtree (a dialog, a preview) may carry its own palette.
void setContextPalette(QObject* object, const AppPalette& palette);

}  // namespace pnd

Q_DECLARE_METATYPE(pnd::AppPalette)
