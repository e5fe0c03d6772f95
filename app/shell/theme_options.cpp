/*
 * Holds the fixed accent and chat background choices and resolves the keys stored in the
 * appearance settings against them. An accent lookup first picks the list of the style and then
 * searches it, so a key of one style can give none in another: "violet" has no entry under fresh.
 * The lists are built on first use and handed out by reference.
 */
#include "shell/theme_options.h"

namespace pnd {

const QList<AccentOption>& accentOptionsFor(AppStyle style) {
  static const QList<AccentOption> blackGold = {
      {QStringLiteral("ink"), QStringLiteral("墨金"), 0xFFC9A96E},
      {QStringLiteral("violet"), QStringLiteral("紫"), 0xFF7C5CFF},
      {QStringLiteral("blue"), QStringLiteral("蓝"), 0xFF2D7FF9},
      {QStringLiteral("teal"), QStringLiteral("青"), 0xFF00B8A9},
      {QStringLiteral("green"), QStringLiteral("绿"), 0xFF27AE60},
      {QStringLiteral("pink"), QStringLiteral("粉"), 0xFFE84393},
  };
  static const QList<AccentOption> fresh = {
      {QStringLiteral("ink"), QStringLiteral("清爽蓝"), 0xFF4F6BFF},
      {QStringLiteral("azure"), QStringLiteral("天蓝"), 0xFF2E8BFF},
      {QStringLiteral("indigo"), QStringLiteral("靛紫"), 0xFF6C5CE7},
      {QStringLiteral("cyan"), QStringLiteral("青蓝"), 0xFF00A6C0},
      {QStringLiteral("mint"), QStringLiteral("薄荷"), 0xFF12B886},
  };
  return style == AppStyle::fresh ? fresh : blackGold;
}

const QList<ChatBackgroundOption>& chatBackgroundOptions() {
  static const QList<ChatBackgroundOption> options = {
      {QStringLiteral("theme"), QStringLiteral("跟随主题"), std::nullopt, std::nullopt},
      {QStringLiteral("slate"), QStringLiteral("石板"), 0xFFDCE3EC, 0xFF2E3440},
      {QStringLiteral("warm"), QStringLiteral("暖砂"), 0xFFEFE3CE, 0xFF282828},
      {QStringLiteral("cool"), QStringLiteral("冷灰"), 0xFFD8E1EE, 0xFF282C34},
      {QStringLiteral("mint"), QStringLiteral("护眼"), 0xFFD8EADB, 0xFF2D353B},
      {QStringLiteral("rose"), QStringLiteral("暖粉"), 0xFFEDD8DF, 0xFF191724},
      {QStringLiteral("ink"), QStringLiteral("墨黑"), 0xFFE6E6E9, 0xFF1A1B26},
  };
  return options;
}

const ChatBackgroundOption& chatBackgroundOption(const QString& key) {
  const auto& options = chatBackgroundOptions();
  for (const auto& o : options)
    if (o.key == key) return o;
  // The fallback relies on "theme" staying the first entry.
  return options.front();
}

std::optional<QRgb> customAccentColor(AppStyle style, const QString& accentKey) {
  // Tested before the search, because both lists hold an "ink" entry with a colour, which would
  // otherwise come back as a custom accent.
  if (accentKey == QStringLiteral("ink")) return std::nullopt;
  for (const auto& o : accentOptionsFor(style))
    if (o.key == accentKey) return o.color;
  return std::nullopt;
}

std::optional<QRgb> customAccentColor(const AppearanceSettings& s) {
  return customAccentColor(appStyleFromKey(s.styleKey), s.accentKey);
}

std::optional<QRgb> chatBackgroundColor(const AppearanceSettings& s, bool dark) {
  // Each mode has its own stored key, so the mode selects both the key and the colour: "slate" in
  // dark mode gives 0xFF2E3440.
  const auto& o = chatBackgroundOption(dark ? s.chatBackgroundDark : s.chatBackgroundLight);
  return dark ? o.dark : o.light;
}

QRgb darkenAccent(QRgb c) { return lerpRgb(c, 0xFF000000, 0.18); }
QRgb lightenAccent(QRgb c) { return lerpRgb(c, 0xFFFFFFFF, 0.18); }

}  // namespace pnd
