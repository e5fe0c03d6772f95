/*
 * A fixed-size label with constant text, coloured from the current palette through a style sheet.
 */
#include "shell/ui/ai_content_badge.h"

#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

namespace pnd {

AiContentBadge::AiContentBadge(QWidget* parent) : QLabel(QStringLiteral("AI生成"), parent) {
  setObjectName(QStringLiteral("ai-content-badge"));
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The colours are written into the sheet's text, so they are only as current as the last run of
  // this callback.
  followTheme(this, [this] {
    const AppPalette p = AppPalette::of(this);
    setSheetIfChanged(this, QStringLiteral("QLabel { font-size: 9px; color: %1; background: %2; border-radius: 3px; "
                                           "padding: 1px 5px; }")
                                .arg(cssColor(p.textSecondary), cssColor(withAlpha(p.surfaceAlt, 0.7))));
  });
}

}  // namespace pnd
