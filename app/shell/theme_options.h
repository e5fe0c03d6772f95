#pragma once

// The colour choices of the appearance page: accent colours per style and
// the chat backgrounds, with the lookups that turn stored keys into colours.
// Keys that name no option fall back: no custom accent, the "theme"
// background.

#include "core/appearance_settings.h"
#include "shell/app_palette.h"

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct AccentOption {
  QString key;
  QString label;
  QRgb color;
};

// The fresh list for fresh, the black-gold list for the other two styles.
// The first option ("ink") stands for the palette's own accent.
const QList<AccentOption>& accentOptionsFor(AppStyle style);

struct ChatBackgroundOption {
  QString key;
  QString label;
  std::optional<QRgb> light;  // none for "theme"
  std::optional<QRgb> dark;
};
const QList<ChatBackgroundOption>& chatBackgroundOptions();
// The option named by `key`, else the "theme" option.
const ChatBackgroundOption& chatBackgroundOption(const QString& key);

// The accent colour chosen for the settings' style; none for "ink" and for
// a key that is not in that style's list.
std::optional<QRgb> customAccentColor(const AppearanceSettings& settings);
std::optional<QRgb> customAccentColor(AppStyle style, const QString& accentKey);
// The chat background colour of the mode; none when following the theme.
std::optional<QRgb> chatBackgroundColor(const AppearanceSettings& settings, bool dark);

// 18 % of the way to black / to white.
QRgb darkenAccent(QRgb c);
QRgb lightenAccent(QRgb c);

}  // namespace pnd
