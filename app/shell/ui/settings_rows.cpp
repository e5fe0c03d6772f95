/*
 * Supplies the building blocks of a settings card: an icon tile, a row with texts and a trailing
 * control, and a link button. The row lays out icon, texts and control from left to right and
 * keeps pointers to the labels so that the subtitle can be swapped later. Fonts and tones are set
 * as dynamic properties on the labels, while the tile writes its own colours into a style sheet
 * through followTheme.
 */
#include "shell/ui/settings_rows.h"

#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pnd {

SettingsRowIcon::SettingsRowIcon(const QString& icon, bool highlighted, QWidget* parent)
    : QLabel(icon, parent), highlighted_(highlighted) {
  setFixedSize(34, 34);
  setAlignment(Qt::AlignCenter);
  setProperty("pndSize", QStringLiteral("18"));
  followTheme(this, [this] { restyle(); });
}

void SettingsRowIcon::restyle() {
  const AppPalette p = AppPalette::of(this);
  const QRgb fg = highlighted_ ? p.accent : p.textSecondary;
  // The fill is a faint tint of the icon's own colour, 14% when highlighted and 10% when not.
  const QRgb fill = highlighted_ ? withAlpha(p.accent, 0.14) : withAlpha(p.textSecondary, 0.10);
  setSheetIfChanged(this, QStringLiteral("QLabel{color:%1;background:%2;border-radius:8px;}").arg(cssColor(fg), cssColor(fill)));
}

SettingsRow::SettingsRow(const QString& title, const QString& subtitle, QWidget* trailing, SettingsRowIcon* icon,
                         bool dimmed, QWidget* parent)
    : QWidget(parent), trailing_(trailing), dimmed_(dimmed) {
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 6, 0, 6);
  // Layout spacing is 0 so that the gaps of 12 and 8 are added only together with an icon or a
  // trailing control.
  h->setSpacing(0);
  if (icon) {
    h->addWidget(icon, 0, Qt::AlignVCenter);
    h->addSpacing(12);
  }
  texts_ = new QVBoxLayout;
  texts_->setSpacing(2);
  title_ = plainLabel(title, this);
  title_->setWordWrap(true);
  title_->setProperty("pndSize", QStringLiteral("14"));
  title_->setProperty("pndWeight", QStringLiteral("600"));
  if (dimmed) title_->setProperty("pndTone", QStringLiteral("secondary"));
  texts_->addWidget(title_);
  // Without a subtitle no label is made and subtitle_ stays null, so the title sits alone and
  // centred in the row.
  if (!subtitle.isEmpty()) {
    subtitle_ = plainLabel(subtitle, this);
    subtitle_->setWordWrap(true);
    subtitle_->setProperty("pndSize", QStringLiteral("12"));
    subtitle_->setProperty("pndTone", QStringLiteral("tertiary"));
    texts_->addWidget(subtitle_);
  }
  h->addLayout(texts_, 1);
  if (trailing) {
    h->addSpacing(8);
    h->addWidget(trailing, 0, Qt::AlignRight | Qt::AlignVCenter);
  }
}

void SettingsRow::setSubtitleElement(QWidget* element) {
  // The label is hidden at once because deleteLater runs only later. Clearing the pointer makes
  // subtitleLabel() return null and keeps a second call from touching the old label.
  if (subtitle_) {
    subtitle_->hide();
    subtitle_->deleteLater();
    subtitle_ = nullptr;
  }
  texts_->addWidget(element);
}

SettingsLinkButton::SettingsLinkButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
    : QPushButton(label + QStringLiteral("  ›"), parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  // Screen readers get the label without the chevron.
  setAccessibleName(label);
  // An empty callback is not connected, since calling an empty std::function throws.
  if (onPressed) connect(this, &QPushButton::clicked, this, [onPressed] { onPressed(); });
}

}  // namespace pnd
