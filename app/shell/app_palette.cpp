/*
 * Does the colour arithmetic for the themes and decides which palette a piece of the interface
 * paints with. A palette can hang on a QObject as a dynamic property or be installed for the whole
 * process; the lookup takes the nearest one up the parent chain, then the installed one, then
 * black-gold light. The installed palette is a plain static without a lock, and replacing it
 * repaints nothing by itself.
 */
#include "shell/app_palette.h"

#include <QObject>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

constexpr const char* kPaletteProperty = "pndAppPalette";

std::optional<AppPalette>& installed() {
  static std::optional<AppPalette> palette;
  return palette;
}

int lerpChannel(int a, int b, double t) { return static_cast<int>(std::lround(a + (b - a) * t)); }

// Undoes the sRGB curve for one 0..255 channel: 10 gives s = 0.0392 and takes the straight branch,
// 11 gives 0.0431 and takes the power branch.
double linearChannel(int c) {
  const double s = c / 255.0;
  return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// These initialisers are positional and follow the field order of AppPalette; reordering the
// fields would silently shift colours of the same type.
constexpr AppPalette kBlackGoldLight{0xFFFFFFFF, 0xFFF7F6F3, 0xFFEFEDE8, 0xFF1A1A18, 0xFF464540, 0xFF52504B,
                                     0x14FFFFFF, 0xFFE4E2DC, 0xFF9A7B3F, 0xFFC9A96E, 0xFFC75B39, 0xFFE8916A,
                                     false,      AppStyle::blackGold};
constexpr AppPalette kBlackGoldDark{0xFF1A1A18, 0xFF252523, 0xFF2F2F2C, 0xFFEAE8E3, 0xFFC9C7C4, 0xFFB8B5B0,
                                    0x14FFFFFF, 0xFF3A3A36, 0xFFC9A96E, 0xFFB8944F, 0xFFE8916A, 0xFFC75B39,
                                    false,      AppStyle::blackGold};
constexpr AppPalette kFreshLight{0xFFFFFFFF, 0xFFFFFFFF, 0xFFF5F6F8, 0xFF1A1D23, 0xFF444957, 0xFF505662,
                                 0x0F000000, 0xFFE6E8EE, 0xFF4F6BFF, 0xFF3A55E6, 0xFFC75B39, 0xFFE8916A,
                                 false,      AppStyle::fresh};
constexpr AppPalette kFreshDark{0xFF17181B, 0xFF1E2024, 0xFF25272C, 0xFFE8EAF0, 0xFFBDC0C9, 0xFFACB1BA,
                                0x14FFFFFF, 0xFF2E3138, 0xFF7C92FF, 0xFF96A8FF, 0xFFE8916A, 0xFFC75B39,
                                false,      AppStyle::fresh};

}  // namespace

QRgb withAlpha(QRgb c, double a) {
  // std::clamp lets NaN through and rounding it has no defined result, so it becomes 0 first.
  if (std::isnan(a)) a = 0;
  a = std::clamp(a, 0.0, 1.0);
  return qRgba(qRed(c), qGreen(c), qBlue(c), static_cast<int>(std::lround(a * 255)));
}

// t is not clamped here and has to lie in 0..1: qRgba keeps the low eight bits of a channel, so
// 383 would wrap to 127.
QRgb lerpRgb(QRgb a, QRgb b, double t) {
  return qRgba(lerpChannel(qRed(a), qRed(b), t), lerpChannel(qGreen(a), qGreen(b), t),
               lerpChannel(qBlue(a), qBlue(b), t), lerpChannel(qAlpha(a), qAlpha(b), t));
}

double relativeLuminance(QRgb c) {
  return 0.2126 * linearChannel(qRed(c)) + 0.7152 * linearChannel(qGreen(c)) + 0.0722 * linearChannel(qBlue(c));
}

QRgb contrastingTextColor(QRgb background) {
  return relativeLuminance(background) > 0.5 ? 0xFF1A1A1A : 0xFFFFFFFF;
}

QString cssColor(QRgb c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

QString errorTextStyleSheet() { return QStringLiteral("color: %1;").arg(cssColor(StatusColors::error)); }

AppPalette AppPalette::of(const QObject* context) {
  for (const QObject* o = context; o; o = o->parent()) {
    const QVariant v = o->property(kPaletteProperty);
    // A value of another type under this name is passed over and the walk goes on to the parent.
    if (v.isValid() && v.canConvert<AppPalette>()) return v.value<AppPalette>();
  }
  if (installed()) return *installed();
  return defaultPalette();
}

AppPalette AppPalette::copyWith(const Changes& c) const {
  AppPalette p = *this;
  if (c.surface) p.surface = *c.surface;
  if (c.surfaceAlt) p.surfaceAlt = *c.surfaceAlt;
  if (c.surfaceRaised) p.surfaceRaised = *c.surfaceRaised;
  if (c.accent) p.accent = *c.accent;
  if (c.accentAlt) p.accentAlt = *c.accentAlt;
  if (c.translucent) p.translucent = *c.translucent;
  return p;
}

AppPalette AppPalette::lerp(const AppPalette& o, double t) const {
  // NaN counts as 1.0, so the colours come from the same palette as the flags chosen below.
  const double ct = std::isnan(t) ? 1.0 : t;
  AppPalette p = (t < 0.5) ? *this : o;  // NaN < 0.5 is false: other's flags
  p.surface = lerpRgb(surface, o.surface, ct);
  p.surfaceAlt = lerpRgb(surfaceAlt, o.surfaceAlt, ct);
  p.surfaceRaised = lerpRgb(surfaceRaised, o.surfaceRaised, ct);
  p.textPrimary = lerpRgb(textPrimary, o.textPrimary, ct);
  p.textSecondary = lerpRgb(textSecondary, o.textSecondary, ct);
  p.textTertiary = lerpRgb(textTertiary, o.textTertiary, ct);
  p.overlay = lerpRgb(overlay, o.overlay, ct);
  p.border = lerpRgb(border, o.border, ct);
  p.accent = lerpRgb(accent, o.accent, ct);
  p.accentAlt = lerpRgb(accentAlt, o.accentAlt, ct);
  p.alert = lerpRgb(alert, o.alert, ct);
  p.alertAlt = lerpRgb(alertAlt, o.alertAlt, ct);
  return p;
}

AppPalette builtInPalette(AppStyle style, bool dark) {
  AppPalette p = style == AppStyle::fresh ? (dark ? kFreshDark : kFreshLight)
                                          : (dark ? kBlackGoldDark : kBlackGoldLight);
  // spacious borrows the black-gold constants, which carry AppStyle::blackGold; without this line
  // metrics() would answer for the wrong style.
  p.style = style;
  return p;
}

AppPalette defaultPalette() { return kBlackGoldLight; }

void setInstalledPalette(std::optional<AppPalette> palette) { installed() = palette; }
std::optional<AppPalette> installedPalette() { return installed(); }

void setContextPalette(QObject* object, const AppPalette& palette) {
  if (object) object->setProperty(kPaletteProperty, QVariant::fromValue(palette));
}

QString appStyleLabel(AppStyle style) {
  switch (style) {
    case AppStyle::fresh: return QStringLiteral("清爽简洁");
    case AppStyle::blackGold: return QStringLiteral("小巧精致");
    case AppStyle::spacious: break;
  }
  return QStringLiteral("黑金奢华");
}

}  // namespace pnd
