#pragma once

// The constant sizes of each style preset. Screens ask for them many times
// per frame, so the records are compile-time constants and of() only picks
// one of three.

#include "core/core_enums.h"

namespace pnd {

struct StyleMetrics {
  AppStyle style;
  double radiusSmall;   // text inputs, small buttons, chips
  double radiusMedium;  // icon badges, the QR card, the new-work tile
  double radiusLarge;   // cards, dialogs, menus, sheets, settings cards
  double radiusPill;
  double lineExtra;     // pixels added to the line height of text styles
  double gapExtra;      // pixels added to base spacings
  double textScale;     // factor applied to all text of the window
  double titleBarExtra; // added to the base title bar height (52)
  double sideBarExtra;  // added to every width of the file-tree side bar
  double sidePanelExtra;  // added to the right-hand panel's width bounds
  double railExtra;     // added to the base rail width (64)
  bool flatBars;        // app bars gain no shadow under scrolled content
  bool opaqueSurfaces;  // surfaces stay opaque over a wallpaper
  bool hairlineBorders; // 1-px borders in place of shadows
  double defaultWallpaperGlass;
  bool hasDensity;      // the controls' density; none for blackGold
  double densityHorizontal;
  double densityVertical;

  static constexpr double kBaseTitleBar = 52;
  static constexpr double kBaseRail = 64;
  static constexpr double kBaseSideBar = 240;

  constexpr double titleBarHeight() const { return kBaseTitleBar + titleBarExtra; }
  constexpr double railWidth() const { return kBaseRail + railExtra; }
  constexpr double sideBarWidth() const { return kBaseSideBar + sideBarExtra; }
  // A base spacing of this style (12 between settings cards becomes 18).
  constexpr double gap(double base) const { return base + gapExtra; }

  static const StyleMetrics& of(AppStyle style);
};

inline constexpr StyleMetrics kSpaciousMetrics{AppStyle::spacious, 4, 8, 12, 9999, 1, 6, 1.15, 8, 24, 56, 8,
                                               false, false, false, 0.3, true, 0.5, 1.0};
inline constexpr StyleMetrics kFreshMetrics{AppStyle::fresh, 6, 8, 8, 9999, 1, 6, 1.15, 8, 24, 56, 8,
                                            true, true, true, 0.0, true, 0.5, 1.0};
inline constexpr StyleMetrics kBlackGoldMetrics{AppStyle::blackGold, 4, 8, 12, 9999, 0, 0, 1.0, 0, 0, 0, 0,
                                                false, false, false, 0.3, false, 0, 0};

inline const StyleMetrics& StyleMetrics::of(AppStyle style) {
  switch (style) {
    case AppStyle::fresh: return kFreshMetrics;
    case AppStyle::blackGold: return kBlackGoldMetrics;
    case AppStyle::spacious: break;
  }
  return kSpaciousMetrics;
}

// The label shown to the writer: "黑金奢华", "清爽简洁", "小巧精致".
QString appStyleLabel(AppStyle style);

}  // namespace pnd
