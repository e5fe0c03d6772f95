#include "shell/workspace/workspace_layout.h"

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
  const double a = sidebarWidthOf(in, m);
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
  const bool room = !l.aiPanelInline || x - e - d - a >= kMinDocumentColumn;
  l.sidebarShown = in.sidebarVisible && room && x >= kSidebarMinWindow;
  const double remaining = x - e - (l.sidebarShown ? a : 0) - (l.aiPanelInline ? d : 0) -
                           (l.sidebarShown ? kResizeHandleWidth : 0) - (l.aiPanelInline ? kResizeHandleWidth : 0);
  l.railShown = remaining >= kMinDocumentColumn;
  l.railWidth = e;
  l.sidebarWidth = a;
  l.aiPanelWidth = d;
  l.totalWidth = x;
  return l;
}

double draggedSidebarWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double dx) {
  return std::clamp(sidebarWidthOf(in, m) + dx, side(m, 180), side(m, 460));
}

double draggedAiPanelWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width, double dx) {
  // From the width on screen: in a narrow window that is the strip's.
  const double shown = computeWorkspaceLayout(in, m, width).aiPanelWidth;
  return std::clamp(shown - dx, panel(m, 420), panelUpper(m, width));
}

}  // namespace pnd
