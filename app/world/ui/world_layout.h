#pragma once

// The widths of the world screens: the side panel by interface style, the
// float panels over the panel's transcript, and the simulator's rails.

#include "shell/app_palette.h"

#include <algorithm>
#include <cmath>

namespace pnd {

inline double panelWidthForStyle(const AppPalette& palette, double base) {
  return base + palette.metrics().sidePanelExtra;
}

// The transcript's inner margin on either side.
inline constexpr int kTranscriptSideMargin = 12;

// min(220, W − 16), not below 0.
inline int floatPanelWidth(int transcriptWidth) { return std::max(0, std::min(220, transcriptWidth - 16)); }

struct StudioWidths {
  int state = 0;
  int centre = 0;
  int side = 0;
};
inline StudioWidths studioWidths(int available) {
  const double w = available;
  const double state = std::clamp(0.15 * w, 200.0, 360.0);
  const double centre = std::min(std::clamp(0.36 * w, 0.0, 820.0), std::clamp(w - state, 0.0, w));
  const double side = std::max(0.0, (w - state - centre) / 2);
  return {int(std::lround(state)), int(std::lround(centre)), int(std::floor(side))};
}

}  // namespace pnd
