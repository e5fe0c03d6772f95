#include "shell/workspace/workspace_layout.h"

#include "core/appearance_settings.h"

#include <algorithm>

namespace pnd {

namespace {
double side(const StyleMetrics& m, double w) { return w + m.sideBarExtra; }
double panel(const StyleMetrics& m, double w) { return w + m.sidePanelExtra; }
double panelUpper(const StyleMetrics& m, double x) { return std::max(panel(m, 420), x - panel(m, 420)); }
}  // namespace

AiPresentation aiPresentationFor(double width) {
  if (width <= 1024) return AiPresentation::overlay;
  if (width < 1440) return AiPresentation::collapsible;
  return AiPresentation::docked;
}

double sidebarWidthOf(const WorkspaceLayoutInput& in, const StyleMetrics& m) {
  return in.sidebarWidthOverride ? *in.sidebarWidthOverride : side(m, 240);
}

double preferredAiPanelWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width) {
  if (in.aiPanelWidthOverride) return *in.aiPanelWidthOverride;
  return std::clamp(panel(m, 0.382 * width), panel(m, 420), panelUpper(m, width));
}

double aiPanelWidthOf(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width) {
  double d = preferredAiPanelWidth(in, m, width);
  if (in.rightPanelMode == AppRightPanelMode::world) {
    d = std::max(d, panel(m, 560));
    d = std::min(d, panelUpper(m, width));
  }
  return d;
}

double overlayPanelWidth(const StyleMetrics& m) { return panel(m, 560); }

WorkspaceLayout computeWorkspaceLayout(const WorkspaceLayoutInput& in, const StyleMetrics& m, double x) {
  WorkspaceLayout l;
  l.presentation = aiPresentationFor(x);
  double a = sidebarWidthOf(in, m);
  double d = aiPanelWidthOf(in, m, x);
  const double e = m.railWidth();
  l.aiPanelInline = in.aiPanelVisible && l.presentation != AiPresentation::overlay;
  if (in.aiPanelVisible && l.presentation == AiPresentation::overlay) {
    // A narrow window: a panel floating over the row would leave the writer
    // a sliver of text. The panel keeps a strip of its own beside a document
    // column of at least the minimum instead, at the width it has just above
    // this width class (its lower bound, or the world mode's), narrower when
    // it has to; the side bar yields first, then the rail. Only below the
    // window's own minimum width does it still float.
    const double wanted = d;
    const double besideRail = x - e - kResizeHandleWidth - kMinDocumentColumn;
    const double alone = x - kResizeHandleWidth - kMinDocumentColumn;
    const double room = besideRail >= panel(m, 420) ? besideRail : alone;
    l.aiPanelInline = room >= panel(m, 420);
    l.aiPanelFloating = !l.aiPanelInline;
    d = l.aiPanelInline ? std::min(wanted, room) : std::min(x, overlayPanelWidth(m));
  }
  bool sidebarWanted = in.sidebarVisible && x >= kSidebarMinWindow;
  if (l.aiPanelInline) {
    // A readable chapter first: the columns the writer has not sized by
    // hand grow narrower, the panel down to its lower bound, the side bar
    // down to its smallest drag width; when that is not enough, one folds.
    const double panelFloor = std::min(d, in.rightPanelMode == AppRightPanelMode::world
                                              ? std::min(panel(m, 560), panelUpper(m, x))
                                              : panel(m, 420));
    const double d0 = d;
    const auto narrowPanel = [&](double besides) {
      if (in.aiPanelWidthOverride) return d0;
      return std::clamp(x - e - besides - kReadableDocumentColumn, panelFloor, d0);
    };
    // Alone beside the chapter, the panel in either mode yields down to the
    // assistant's lower bound before the chapter gets less: the world mode's
    // wider floor holds only while the side bar could fold for it.
    const double aloneFloor = std::min(d, panel(m, 420));
    const auto narrowAlone = [&] {
      if (in.aiPanelWidthOverride) return d0;
      return std::clamp(x - e - kResizeHandleWidth - kReadableDocumentColumn, aloneFloor, d0);
    };
    const double a0 = a;
    const auto column = [&](bool withSidebar, double sw, double pw) {
      return x - e - pw - kResizeHandleWidth - (withSidebar ? sw + kResizeHandleWidth : 0);
    };
    if (sidebarWanted) {
      d = narrowPanel(a + 2 * kResizeHandleWidth);
      if (!in.sidebarWidthOverride)
        a = std::clamp(x - e - d - 2 * kResizeHandleWidth - kReadableDocumentColumn, side(m, 180), a);
      if (column(true, a, d) < kReadableDocumentColumn && in.rightPanelMode == AppRightPanelMode::assistant) {
        // Both columns kept on a laptop screen: the assistant narrows to
        // its compact width and the side bar to its smallest, while the
        // chapter keeps its thirty characters.
        const double compactFloor = std::min(d0, panel(m, kCompactPanelWidth));
        const double sideFloor = in.sidebarWidthOverride ? a0 : std::min(a0, side(m, 180));
        const double dc = in.aiPanelWidthOverride
                              ? d0
                              : std::clamp(x - e - sideFloor - 2 * kResizeHandleWidth - kThirtyCharacterColumn,
                                           compactFloor, d0);
        const double ac = in.sidebarWidthOverride
                              ? a0
                              : std::clamp(x - e - dc - 2 * kResizeHandleWidth - kThirtyCharacterColumn, sideFloor, a0);
        if (column(true, ac, dc) >= kThirtyCharacterColumn - 1e-9) {
          a = ac;
          d = dc;
        }
      }
      if (column(true, a, d) < kThirtyCharacterColumn - 1e-9 ||
          (column(true, a, d) < kReadableDocumentColumn && in.rightPanelMode != AppRightPanelMode::assistant)) {
        const double panelAlone = column(false, 0, narrowAlone());
        bool foldPanel = false;
        if (in.lastShown == WorkspaceColumn::aiPanel) foldPanel = false;
        else if (in.lastShown == WorkspaceColumn::sidebar) foldPanel = true;
        else foldPanel = panelAlone < kReadableDocumentColumn;
        if (foldPanel) {
          l.aiPanelInline = false;
          l.aiPanelFolded = true;
          a = a0;
          d = d0;
        } else {
          sidebarWanted = false;
          a = a0;
          d = narrowAlone();
        }
      }
    } else {
      d = narrowAlone();
      if (column(false, 0, d) < kReadableDocumentColumn && in.lastShown != WorkspaceColumn::aiPanel) {
        l.aiPanelInline = false;
        l.aiPanelFolded = true;
        d = d0;
      }
    }
  }
  const bool room = !l.aiPanelInline || x - e - d - a >= kMinDocumentColumn;
  l.sidebarShown = sidebarWanted && room;
  const double remaining = x - e - (l.sidebarShown ? a : 0) - (l.aiPanelInline ? d : 0) -
                           (l.sidebarShown ? kResizeHandleWidth : 0) - (l.aiPanelInline ? kResizeHandleWidth : 0);
  l.railShown = remaining >= kMinDocumentColumn;
  l.railWidth = e;
  l.sidebarWidth = a;
  l.aiPanelWidth = d;
  l.totalWidth = x;
  return l;
}

double chatTextScale(const AppearanceSettings& appearance) { return appearance.chatFontSize / 16.0; }

double draggedSidebarWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double dx) {
  return std::clamp(sidebarWidthOf(in, m) + dx, side(m, 180), side(m, 460));
}

double draggedAiPanelWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width, double dx) {
  // From the width on screen: in a narrow window that is the strip's.
  const double shown = computeWorkspaceLayout(in, m, width).aiPanelWidth;
  return std::clamp(shown - dx, panel(m, 420), panelUpper(m, width));
}

}  // namespace pnd
