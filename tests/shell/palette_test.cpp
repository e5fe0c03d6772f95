#include "shell/app_palette.h"
#include "shell/style_metrics.h"

#include <QObject>
#include <gtest/gtest.h>

using namespace pnd;

TEST(StyleMetrics, SizesPerStyle) {
  struct Row {
    AppStyle style;
    double titleBar, rail, sideBar, cardRadius, textScale, gap12;
  };
  const Row rows[] = {{AppStyle::spacious, 60, 72, 264, 12, 1.15, 18},
                      {AppStyle::fresh, 60, 72, 264, 8, 1.15, 18},
                      {AppStyle::blackGold, 52, 64, 240, 12, 1.0, 12}};
  for (const Row& r : rows) {
    const StyleMetrics& m = StyleMetrics::of(r.style);
    SCOPED_TRACE(valueName(r.style).toStdString());
    EXPECT_EQ(m.style, r.style);
    EXPECT_EQ(m.titleBarHeight(), r.titleBar);
    EXPECT_EQ(m.railWidth(), r.rail);
    EXPECT_EQ(m.sideBarWidth(), r.sideBar);
    EXPECT_EQ(m.radiusLarge, r.cardRadius);
    EXPECT_EQ(m.textScale, r.textScale);
    EXPECT_EQ(m.gap(12), r.gap12);
  }
  // The right-hand panel bounds 420 and 560 grow by 56 in the roomy styles.
  EXPECT_EQ(420 + StyleMetrics::of(AppStyle::spacious).sidePanelExtra, 476);
  EXPECT_FALSE(StyleMetrics::of(AppStyle::blackGold).hasDensity);
  EXPECT_TRUE(StyleMetrics::of(AppStyle::fresh).hairlineBorders);
  EXPECT_EQ(appStyleLabel(AppStyle::spacious), QStringLiteral("黑金奢华"));
  EXPECT_EQ(appStyleLabel(AppStyle::fresh), QStringLiteral("清爽简洁"));
  EXPECT_EQ(appStyleLabel(AppStyle::blackGold), QStringLiteral("小巧精致"));
  EXPECT_EQ(textForm(AppStyle::blackGold), QStringLiteral("AppStyle.blackGold"));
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
