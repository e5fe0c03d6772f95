/*
 * Sizes text by role instead of by fixed fonts. setWorldType records the role as a dynamic
 * property and, if a theme controller exists, applies the font at once; worldLabel builds on it
 * and adds the colour. worldTypePixels works out the same role as a number for callers that cannot
 * use a property.
 */
#include "world/ui/world_text.h"

#include "shell/app_palette.h"
#include "shell/app_theme.h"
#include "shell/ui/theme_controller.h"

#include <QLabel>
#include <cmath>

namespace pnd {

void setWorldType(QWidget* w, WorldType type) {
  switch (type) {
    case WorldType::small:
      w->setProperty("pndSize", QStringLiteral("small"));
      break;
    case WorldType::nav:
      w->setProperty("pndSize", QStringLiteral("nav"));
      break;
    case WorldType::body:
      w->setProperty("pndSize", QStringLiteral("body"));
      break;
    case WorldType::title:
      w->setProperty("pndText", QStringLiteral("titleMedium"));
      break;
  }
  // Already themed (made after the theme came): its size now.
  if (const AppThemeController* theme = AppThemeController::instance())
    applyFontRole(w, theme->theme(), theme->textScaler());
}

int worldTypePixels(const QWidget* w, WorldType type) {
  // Without a theme (a start-up that failed): its fallback sizes.
  static const ThemePair fallback = fallbackThemePair();
  const AppThemeController* controller = AppThemeController::instance();
  const AppTheme& t = controller ? controller->theme() : fallback.dark;
  // Body is the default and the other types replace it. The theme's size comes first, then the
  // text scaler, then chatPixels for this widget.
  double px = t.bodySize;
  if (type == WorldType::small) px = t.smallSize;
  if (type == WorldType::nav) px = t.navSize;
  // A theme without a size for this role gets its navigation size plus 2, so 13 would give 15.
  if (type == WorldType::title) px = fontRoleSize(t, QStringLiteral("titleMedium"), {}).value_or(t.navSize + 2);
  const double scaled = controller ? controller->textScaler().scale(px) : px;
  return chatPixels(w, scaled);
}

QLabel* worldLabel(const QString& text, WorldType type, QRgb colour, QWidget* parent, bool bold) {
  auto* l = new QLabel(text, parent);
  // Keeps markup in outside text from being interpreted: "<b>" appears as those characters.
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; %2 background: transparent; border: none; }")
                       .arg(cssColor(colour), bold ? QStringLiteral("font-weight: 600;") : QString()));
  setWorldType(l, type);
  return l;
}

QLabel* worldWrappedLabel(const QString& text, WorldType type, QRgb colour, QWidget* parent, bool bold) {
  QLabel* l = worldLabel(text, type, colour, parent, bold);
  l->setWordWrap(true);
  return l;
}

}  // namespace pnd
