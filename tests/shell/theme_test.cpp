/*
 * Follows AppearanceSettings on their way to a finished theme. themePalette() starts from the
 * colours of the style and applies accent, chat background and wallpaper glass; buildThemePair()
 * adds text sizes and a scheme for light and dark; the style sheet and the application font are
 * then made from one of the two themes and a text scaler. Keys that name no option fall back to a
 * default at each step.
 */
#include "shell/app_theme.h"
#include "shell/theme_options.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {
// The default "ink" leaves the style's own accent in place, so tests that pass just a style see
// its built-in colours.
AppearanceSettings settingsWith(const QString& style, const QString& accent = QStringLiteral("ink")) {
  AppearanceSettings s;
  s.styleKey = style;
  s.accentKey = accent;
  return s;
}
}  // namespace

TEST(ThemeOptions, AccentFollowsTheStyleList) {
  struct Row {
    QString style, accent;
    QRgb lightAccent, lightAlt;
  };
  // An accent counts only if the list of the resolved style has it. "Fresh" names no style and
  // resolves to spacious, whose list has no mint, so the spacious accent stays. An empty style
  // resolves the same way, but pink is in that list and is applied.
  const Row rows[] = {
      // An accent of the black-gold list is ignored under fresh and returns under spacious.
      {QStringLiteral("fresh"), QStringLiteral("violet"), 0xFF4F6BFF, 0xFF3A55E6},
      {QStringLiteral("spacious"), QStringLiteral("violet"), 0xFF7C5CFF, darkenAccent(0xFF7C5CFF)},
      // "ink" never replaces the accent, nor its second shade.
      {QStringLiteral("spacious"), QStringLiteral("ink"), 0xFF9A7B3F, 0xFFC9A96E},
      {QStringLiteral("fresh"), QStringLiteral("mint"), 0xFF12B886, darkenAccent(0xFF12B886)},
      // Keys that name no option, and styles that name none.
      {QStringLiteral("spacious"), QStringLiteral("Violet"), 0xFF9A7B3F, 0xFFC9A96E},
      {QStringLiteral("Fresh"), QStringLiteral("mint"), 0xFF9A7B3F, 0xFFC9A96E},
      {QString(), QStringLiteral("pink"), 0xFFE84393, darkenAccent(0xFFE84393)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(QString(r.style + QLatin1Char('/') + r.accent).toStdString());
    const AppPalette light = themePalette(settingsWith(r.style, r.accent), false);
    EXPECT_EQ(light.accent, r.lightAccent);
    EXPECT_EQ(light.accentAlt, r.lightAlt);
  }
  const AppPalette dark = themePalette(settingsWith(QStringLiteral("blackGold"), QStringLiteral("blue")), true);
  EXPECT_EQ(dark.accent, 0xFF2D7FF9u);
  // In dark mode the second shade is made lighter than the accent, where light mode makes it
  // darker.
  EXPECT_EQ(dark.accentAlt, lightenAccent(0xFF2D7FF9));
  EXPECT_EQ(dark.style, AppStyle::blackGold);
  // 18 % towards black: 0x7C * 0.82 = 0x66.
  EXPECT_EQ(qRed(darkenAccent(0xFF7C5CFF)), 0x66);
  EXPECT_EQ(accentOptionsFor(AppStyle::fresh).size(), 5);
  EXPECT_EQ(accentOptionsFor(AppStyle::blackGold).front().label, QStringLiteral("墨金"));
}

TEST(ThemeOptions, ChatBackgroundsPerMode) {
  AppearanceSettings s;
  s.chatBackgroundLight = QStringLiteral("warm");
  s.chatBackgroundDark = QStringLiteral("slate");
  const AppPalette light = themePalette(s, false);
  EXPECT_EQ(light.surface, 0xFFEFE3CEu);
  // One chat background fills both surfaces.
  EXPECT_EQ(light.surfaceAlt, 0xFFEFE3CEu);
  EXPECT_EQ(themePalette(s, true).surface, 0xFF2E3440u);
  s.chatBackgroundDark = QStringLiteral("nonsense");
  // An unknown key acts as "theme", which keeps the surface of the style itself.
  EXPECT_EQ(themePalette(s, true).surface, builtInPalette(AppStyle::spacious, true).surface);
  EXPECT_EQ(chatBackgroundOption(QStringLiteral("nonsense")).key, QStringLiteral("theme"));
  EXPECT_EQ(chatBackgroundOptions().size(), 7);
}

TEST(ThemeOptions, WallpaperGlass) {
  struct Row {
    QString style;
    std::optional<QString> wallpaper;
    double glass;
    int surfaceAlpha, altAlpha;
    bool translucent;
  };
  // The surface alpha is (1 - glass) × 255, so 0.3 gives 178.5, rounded to 179. Glass is held to
  // 0..1 first: 1.5 counts as 1 and gives 0, -1 counts as 0 and gives 255. The other surfaces do
  // not depend on the glass and stay at 26, about a tenth of 255, or fully opaque under fresh.
  const Row rows[] = {
      {QStringLiteral("spacious"), QStringLiteral("/w.png"), 0.3, 179, 26, true},
      {QStringLiteral("fresh"), QStringLiteral("/w.png"), 0.3, 179, 255, true},  // opaque surfaces stay
      {QStringLiteral("spacious"), QStringLiteral("/w.png"), 1.5, 0, 26, true},
      {QStringLiteral("spacious"), QStringLiteral("/w.png"), -1, 255, 26, true},
      {QStringLiteral("spacious"), QString(), 0.3, 255, 255, false},  // "" is no wallpaper
      {QStringLiteral("spacious"), std::nullopt, 0.3, 255, 255, false},
  };
  for (const Row& r : rows) {
    AppearanceSettings s = settingsWith(r.style);
    s.wallpaperPath = r.wallpaper;
    s.wallpaperGlass = r.glass;
    const AppPalette p = themePalette(s, false);
    SCOPED_TRACE(QString(r.style + QLatin1Char(' ') + r.wallpaper.value_or(QStringLiteral("none"))).toStdString());
    EXPECT_EQ(qAlpha(p.surface), r.surfaceAlpha);
    EXPECT_EQ(qAlpha(p.surfaceAlt), r.altAlpha);
    EXPECT_EQ(qAlpha(p.surfaceRaised), r.altAlpha);
    EXPECT_EQ(p.translucent, r.translucent);
    // Compares the colour without its alpha: glass may change how much shows through, but not the
    // colour itself.
    EXPECT_EQ(qRgb(qRed(p.surfaceAlt), qGreen(p.surfaceAlt), qBlue(p.surfaceAlt)) & 0xFFFFFF,
              (r.style == QStringLiteral("fresh") ? 0xFFFFFFu : 0xF7F6F3u));
  }
}

TEST(AppTheme, TextThemeAndScheme) {
  AppearanceSettings s;  // spacious, body 16, nav 16, small 14
  const ThemePair pair = buildThemePair(s, QStringLiteral("LXGW WenKai"));
  const TextTheme& t = pair.light.text;
  EXPECT_EQ(t.titleMedium.size, 18);
  // Line height is a multiple of the text size. Spacious adds one pixel to it: 18 × 1.5 = 27, plus
  // 1 is 28, and 28 / 18 is the factor expected here.
  EXPECT_DOUBLE_EQ(t.titleMedium.lineHeight, 1.5 + 1.0 / 18);
  EXPECT_EQ(t.labelSmall.size, 13);
  EXPECT_EQ(t.bodyMedium.color, pair.light.palette.textSecondary);
  EXPECT_EQ(t.bodySmall.color, pair.light.palette.textTertiary);
  EXPECT_EQ(pair.light.scheme.onPrimary, 0xFFFFFFFFu);
  EXPECT_EQ(pair.dark.scheme.onPrimary, 0xFF1A1A18u);
  // 0.18 × 255 = 45.9, rounded to 46.
  EXPECT_EQ(qAlpha(pair.dark.scheme.primaryContainer), 46);  // 0.18
  EXPECT_EQ(pair.dark.fontFamily, QStringLiteral("LXGW WenKai"));
  // blackGold adds nothing to line heights.
  const ThemePair bg = buildThemePair(settingsWith(QStringLiteral("blackGold")), std::nullopt);
  EXPECT_DOUBLE_EQ(bg.light.text.titleMedium.lineHeight, 1.5);
  // A failed start: black-gold of style blackGold, no family, default sizes.
  const ThemePair f = fallbackThemePair();
  EXPECT_EQ(f.dark.palette, builtInPalette(AppStyle::blackGold, true));
  EXPECT_FALSE(f.dark.fontFamily.has_value());
  EXPECT_EQ(f.dark.smallSize, 14);
}

TEST(AppTheme, StyleSwitchKeepsColoursAndChangesSizes) {
  const ThemePair a = buildThemePair(settingsWith(QStringLiteral("spacious")), std::nullopt);
  const ThemePair b = buildThemePair(settingsWith(QStringLiteral("blackGold")), std::nullopt);
  AppPalette pa = a.light.palette, pb = b.light.palette;
  // The two styles share their colours, so once the style field is levelled the palettes must be
  // equal in everything else.
  pb.style = pa.style;
  EXPECT_EQ(pa, pb);
  EXPECT_EQ(a.light.metrics().titleBarHeight(), 60);
  EXPECT_EQ(b.light.metrics().titleBarHeight(), 52);
  EXPECT_EQ(a.light.metrics().radiusLarge, b.light.metrics().radiusLarge);
}

TEST(AppTheme, TextScalerAndStyleSheet) {
  const AppTextScaler sc = appTextScalerFor(AppStyle::spacious, 14);
  EXPECT_DOUBLE_EQ(sc.factor, 1.15);
  EXPECT_DOUBLE_EQ(sc.smallBoost, 1);
  // The boost is added before the factor is applied: (12 + 1) × 1.15 = 14.95. The other order
  // would give 14.8.
  EXPECT_NEAR(sc.scale(12), 14.95, 1e-9);
  EXPECT_TRUE(isIdentityScaler(appTextScalerFor(AppStyle::blackGold, std::nullopt)));
  // The factor of blackGold is 1, but a small size of 14 still brings a boost, so the scaler
  // changes small text.
  EXPECT_FALSE(isIdentityScaler(appTextScalerFor(AppStyle::blackGold, 14)));

  AppearanceSettings s;
  const ThemePair pair = buildThemePair(s, QStringLiteral("LXGW WenKai"));
  const QString css = buildStyleSheet(pair.light, sc);
  EXPECT_TRUE(css.contains(QStringLiteral("\"LXGW WenKai\", \"WenQuanYi Micro Hei\"")));
  // Sizes go through fonts (a size step must not re-polish the window).
  EXPECT_FALSE(css.contains(QStringLiteral("font-size")));
  EXPECT_EQ(buildAppFont(pair.light, sc).pixelSize(), 18);  // body 16 × 1.15, whole pixels
  EXPECT_EQ(buildAppFont(pair.light, sc).families(), (QStringList{QStringLiteral("LXGW WenKai"), kCjkFallbackFamily}));
  // The second argument names a text role; the third gives a size, either as a number or as the
  // name of a size slot. If neither can be understood there is no result.
  EXPECT_EQ(fontRoleSize(pair.light, QStringLiteral("labelSmall"), {}), 13);
  EXPECT_EQ(fontRoleSize(pair.light, {}, QStringLiteral("12")), 12);
  EXPECT_EQ(fontRoleSize(pair.light, {}, QStringLiteral("small")), 14);
  EXPECT_FALSE(fontRoleSize(pair.light, QStringLiteral("nope"), QStringLiteral("x")).has_value());
  EXPECT_TRUE(css.contains(cssColor(pair.light.palette.accent)));
  // A family name cannot break out of the style sheet.
  const ThemePair hostile = buildThemePair(s, QStringLiteral("x\"; } QWidget { color: red"));
  EXPECT_FALSE(buildStyleSheet(hostile.light, sc).contains(QStringLiteral("\"; }")));
  // Equal inputs give equal themes: the controller compares them to skip rebuilds.
  EXPECT_EQ(buildThemePair(s, std::nullopt), buildThemePair(s, std::nullopt));
}
