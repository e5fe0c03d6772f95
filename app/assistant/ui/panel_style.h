#pragma once

// The pill look shared by the panel's chips, toggles and quick tools.

#include "shell/app_palette.h"

#include <QString>

namespace pnd {

// A style sheet for a QAbstractButton subclass named `selector`.
inline QString pillCss(const QString& selector, const AppPalette& p, bool active) {
  const QRgb fg = active ? p.accent : p.textSecondary;
  const QRgb fill = active ? withAlpha(p.accent, 0.16) : withAlpha(p.surfaceAlt, 0.9);
  const QRgb border = active ? withAlpha(p.accent, 0.45) : p.border;
  return QStringLiteral(
             "%1{border:1px solid %2;border-radius:12px;padding:3px 10px;color:%3;background:%4;}"
             "%1:hover{background:%5;}"
             "%1:disabled{color:%6;background:transparent;border-color:%7;}")
      .arg(selector, cssColor(border), cssColor(fg), cssColor(fill), cssColor(withAlpha(p.accent, 0.1)),
           cssColor(withAlpha(p.textTertiary, 0.55)), cssColor(withAlpha(p.border, 0.5)));
}

}  // namespace pnd
