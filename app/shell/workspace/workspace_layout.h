#pragma once

#include "core/core_enums.h"
#include "shell/shell_enums.h"
#include "shell/style_metrics.h"

#include <optional>

namespace pnd {

// What the layout of the workspace window depends on.
struct WorkspaceLayoutInput {
  bool sidebarVisible = true;
  bool aiPanelVisible = true;
  AppRightPanelMode rightPanelMode = AppRightPanelMode::assistant;
  std::optional<double> sidebarWidthOverride;
  std::optional<double> aiPanelWidthOverride;
};

// Which regions show at a window width and how wide they are.
struct WorkspaceLayout {
  bool aiPanelInline = false;
  // The panel floats over the row: only a window narrower than its minimum
  // leaves no room for the panel beside the document column.
  bool aiPanelFloating = false;
  double aiPanelWidth = 0;
  AiPresentation presentation = AiPresentation::overlay;
  bool railShown = true;
  double railWidth = 0;
  bool sidebarShown = false;
  double sidebarWidth = 0;
  double totalWidth = 0;
};

inline constexpr double kResizeHandleWidth = 5;
inline constexpr double kMinDocumentColumn = 360;
inline constexpr double kSidebarMinWindow = 900;

AiPresentation aiPresentationFor(double width);
double sidebarWidthOf(const WorkspaceLayoutInput& in, const StyleMetrics& m);
double preferredAiPanelWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width);
double aiPanelWidthOf(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width);
// The floating panel's width in the overlay presentation.
double overlayPanelWidth(const StyleMetrics& m);
WorkspaceLayout computeWorkspaceLayout(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width);

// New widths from a drag of the resize handles.
double draggedSidebarWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double dx);
double draggedAiPanelWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width, double dx);

}  // namespace pnd
