#pragma once

#include "shell/workspace/workspace_layout.h"

#include <QWidget>
#include <functional>

namespace pnd {

class PanelShadow;

// The regions of the workbench row, left to right.
struct WorkbenchRegions {
  QWidget* sidebar = nullptr;
  QWidget* sidebarHandle = nullptr;
  QWidget* documentColumn = nullptr;
  QWidget* panelHandle = nullptr;
  QWidget* rightPanel = nullptr;
};

// What the row is laid out by: the screen's layout for the window width and
// whether the writer wants the AI panel shown.
struct WorkbenchPlacement {
  WorkspaceLayout layout;
  bool aiPanelVisible = true;
};

// The workbench row: side bar, its resize handle, the document column, the
// panel's handle and the right-hand panel, placed from the screen's layout
// on every resize. In the overlay presentation the panel floats over the
// document column's right edge and casts a shadow on it.
class WorkbenchArea : public QWidget {
 public:
  WorkbenchArea(std::function<WorkbenchPlacement()> placement, QWidget* parent);

  // The regions are made after the row (they are its children).
  void setRegions(WorkbenchRegions regions) { regions_ = regions; }
  void place();

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  std::function<WorkbenchPlacement()> placement_;
  WorkbenchRegions regions_;
  PanelShadow* shadow_;
};

}  // namespace pnd
