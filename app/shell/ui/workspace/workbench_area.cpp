/*
 * Lays out the workbench's five regions by hand from the placement callback, read anew at each
 * pass: the sidebar and its handle from the left, an inline panel and its handle from the right,
 * and the document column in what is left. A floating panel takes no room from the column and lies
 * over it.
 */
#include "shell/ui/workspace/workbench_area.h"

#include "shell/app_palette.h"
#include "shell/ui/workspace/panel_shadow.h"

#include <algorithm>

namespace pnd {

WorkbenchArea::WorkbenchArea(std::function<WorkbenchPlacement()> placement, QWidget* parent)
    : QWidget(parent), placement_(std::move(placement)), shadow_(new PanelShadow(this)) {}

void WorkbenchArea::place() {
  const WorkbenchRegions& r = regions_;
  // Nothing is placed until all five regions are set.
  if (!r.sidebar || !r.sidebarHandle || !r.documentColumn || !r.panelHandle || !r.rightPanel) return;
  const WorkbenchPlacement now = placement_();
  const WorkspaceLayout& l = now.layout;
  const int h = height();
  int x = 0;
  r.sidebar->setVisible(l.sidebarShown);
  r.sidebarHandle->setVisible(l.sidebarShown);
  if (l.sidebarShown) {
    r.sidebar->setGeometry(x, 0, int(l.sidebarWidth), h);
    x += int(l.sidebarWidth);
    r.sidebarHandle->setGeometry(x, 0, int(kResizeHandleWidth), h);
    x += int(kResizeHandleWidth);
  }
  int right = width();
  const bool overlay = l.aiPanelFloating;
  r.panelHandle->setVisible(l.aiPanelInline);
  r.rightPanel->setVisible(l.aiPanelInline || overlay);
  if (l.aiPanelInline) {
    right -= int(l.aiPanelWidth);
    r.rightPanel->setGeometry(right, 0, int(l.aiPanelWidth), h);
    right -= int(kResizeHandleWidth);
    r.panelHandle->setGeometry(right, 0, int(kResizeHandleWidth), h);
  }
  // Clamped because the side widths can exceed a narrow window: 500 - 600 gives 0.
  r.documentColumn->setGeometry(x, 0, std::max(0, right - x), h);
  shadow_->setVisible(overlay);
  if (overlay) {
    const int w = std::min(width(), int(l.aiPanelWidth));
    r.rightPanel->setGeometry(width() - w, 0, w, h);
    r.rightPanel->raise();
    shadow_->setGeometry(width() - w - PanelShadow::kWidth, 0, PanelShadow::kWidth, h);
    shadow_->raise();
  }
}

}  // namespace pnd
