#include "shell/app_palette.h"
#include "shell/style_metrics.h"

#include <QObject>
#include <gtest/gtest.h>

using namespace pnd;

// What the styles mean for the window: the two roomy styles give the title
// bar, the rail, the side bar and the gaps more room than the compact one
// and scale the text; each style's metrics name their style; the labels
// the appearance page shows are the ones the styles carry (the roomy
// black-gold style is "黑金奢华", the compact one "小巧精致").
TEST(StyleMetrics, RoomyStylesGiveTheWindowMoreRoomThanTheCompactOne) {
  const StyleMetrics& compact = StyleMetrics::of(AppStyle::blackGold);
  for (AppStyle roomy : {AppStyle::spacious, AppStyle::fresh}) {
    const StyleMetrics& m = StyleMetrics::of(roomy);
    SCOPED_TRACE(valueName(roomy).toStdString());
    EXPECT_EQ(m.style, roomy);
    EXPECT_GT(m.titleBarHeight(), compact.titleBarHeight());
    EXPECT_GT(m.railWidth(), compact.railWidth());
    EXPECT_GT(m.sideBarWidth(), compact.sideBarWidth());
    EXPECT_GT(m.gap(12), compact.gap(12));
    EXPECT_GT(m.textScale, compact.textScale);
    EXPECT_TRUE(m.hasDensity);
  }
  EXPECT_EQ(compact.style, AppStyle::blackGold);
  EXPECT_FALSE(compact.hasDensity);
  // The compact style adds nothing to the base sizes.
  EXPECT_EQ(compact.gap(12), 12);
  EXPECT_EQ(compact.textScale, 1.0);
  EXPECT_EQ(appStyleLabel(AppStyle::spacious), QStringLiteral("黑金奢华"));
  EXPECT_EQ(appStyleLabel(AppStyle::fresh), QStringLiteral("清爽简洁"));
  EXPECT_EQ(appStyleLabel(AppStyle::blackGold), QStringLiteral("小巧精致"));
}

TEST(AppPalette, DefaultOutsideAnyThemeAndContextOverrides) {
  setInstalledPalette(std::nullopt);
  const AppPalette d = AppPalette::of(nullptr);
  EXPECT_EQ(d, defaultPalette());
  EXPECT_EQ(d.style, AppStyle::blackGold);
  EXPECT_EQ(d.metrics().radiusLarge, 12);
  EXPECT_EQ(d.metrics().gapExtra, 0);
  EXPECT_EQ(d.metrics().textScale, 1.0);

  const AppPalette fresh = builtInPalette(AppStyle::fresh, true);
  setInstalledPalette(fresh);
  QObject parent, child(&parent);
  EXPECT_EQ(AppPalette::of(&child), fresh);
  const AppPalette own = builtInPalette(AppStyle::spacious, false);
  setContextPalette(&parent, own);
  EXPECT_EQ(AppPalette::of(&child), own);
  setInstalledPalette(std::nullopt);
}

TEST(AppPalette, SpaciousAndBlackGoldShareColours) {
  for (bool dark : {false, true}) {
    AppPalette a = builtInPalette(AppStyle::spacious, dark);
    AppPalette b = builtInPalette(AppStyle::blackGold, dark);
    EXPECT_NE(a.style, b.style);
    b.style = a.style;
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(builtInPalette(AppStyle::fresh, false).accent, 0xFF4F6BFFu);
  EXPECT_EQ(builtInPalette(AppStyle::spacious, true).surface, 0xFF1A1A18u);
}

TEST(AppPalette, LerpTakesFlagsFromOtherAtHalf) {
  AppPalette a = builtInPalette(AppStyle::spacious, false);
  AppPalette b = builtInPalette(AppStyle::fresh, true).copyWith({.translucent = true});
  const AppPalette at49 = a.lerp(b, 0.49);
  EXPECT_EQ(at49.style, AppStyle::spacious);
  EXPECT_FALSE(at49.translucent);
  const AppPalette at50 = a.lerp(b, 0.5);
  EXPECT_EQ(at50.style, AppStyle::fresh);
  EXPECT_TRUE(at50.translucent);
  const AppPalette nan = a.lerp(b, std::nan(""));
  EXPECT_EQ(nan.style, AppStyle::fresh);
  // 0xFF → 0x17 half way: channel-wise.
  EXPECT_NEAR(qRed(at50.surface), (0xFF + 0x17) / 2.0, 1);
  EXPECT_EQ(a.lerp(b, 0).accent, a.accent);
  EXPECT_EQ(a.lerp(b, 1).accent, b.accent);
}

TEST(AppPalette, ContrastingText) {
  EXPECT_EQ(contrastingTextColor(0xFFFFFFFF), 0xFF1A1A1Au);
  EXPECT_EQ(contrastingTextColor(0xFF1A1A18), 0xFFFFFFFFu);
  for (bool dark : {false, true}) {
    const AppPalette f = builtInPalette(AppStyle::fresh, dark);
    EXPECT_EQ(contrastingTextColor(f.accent), 0xFFFFFFFFu);
    EXPECT_EQ(contrastingTextColor(f.accentAlt), 0xFFFFFFFFu);
  }
  EXPECT_EQ(withAlpha(0xFF123456, 0.5), 0x80123456u);
  EXPECT_EQ(withAlpha(0xFF123456, 7), 0xFF123456u);
}
