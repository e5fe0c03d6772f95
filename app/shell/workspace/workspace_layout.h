#pragma once

#include "core/core_enums.h"
#include "shell/shell_enums.h"
#include "shell/style_metrics.h"

#include <optional>

namespace pnd {
struct AppearanceSettings;
}

namespace pnd {

enum class WorkspaceColumn { sidebar, aiPanel };

// What the layout of the workspace window depends on.
struct WorkspaceLayoutInput {
  bool sidebarVisible = true;
  bool aiPanelVisible = true;
  AppRightPanelMode rightPanelMode = AppRightPanelMode::assistant;
  std::optional<double> sidebarWidthOverride;
  std::optional<double> aiPanelWidthOverride;
  // The side column the writer turned on last, which stays when the window
  // has room for only one of them beside a readable chapter; none: the side
  // bar gives way first, and the panel when it alone leaves too little.
  std::optional<WorkspaceColumn> lastShown;
};

// Which regions show at a window width and how wide they are.
struct WorkspaceLayout {
  bool aiPanelInline = false;
  // The panel floats over the row: only a window narrower than its minimum
  // leaves no room for the panel beside the document column.
  bool aiPanelFloating = false;
  // The panel is switched on but folded away: beside it the chapter would
  // be narrower than a readable measure. Its toggle shows it off.
  bool aiPanelFolded = false;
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
// The document column the chapter page needs for about 30 characters a
// line of its default 19-pixel text inside its margins: by default the side
// columns grow narrower, then one of them folds, before the chapter gets
// less.
inline constexpr double kReadableDocumentColumn = 670;
// The least a chapter keeps so that the side bar and the assistant can both
// stay beside it on a laptop screen: its 30 characters of 19 pixels inside
// the page's 40-pixel margins and the document's own margin. The assistant
// then narrows to kCompactPanelWidth (plus the style's extra) before
// either side column folds.
inline constexpr double kThirtyCharacterColumn = 30 * 19 + 2 * 40 + 2 * 4;
inline constexpr double kCompactPanelWidth = 360;

AiPresentation aiPresentationFor(double width);
double sidebarWidthOf(const WorkspaceLayoutInput& in, const StyleMetrics& m);
double preferredAiPanelWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width);
double aiPanelWidthOf(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width);
// The floating panel's width in the overlay presentation.
double overlayPanelWidth(const StyleMetrics& m);
WorkspaceLayout computeWorkspaceLayout(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width);

// The assistant's own text size against the desktop's base chat size (16):
// "聊天字体" over 16.
double chatTextScale(const AppearanceSettings& appearance);

// New widths from a drag of the resize handles.
double draggedSidebarWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double dx);
double draggedAiPanelWidth(const WorkspaceLayoutInput& in, const StyleMetrics& m, double width, double dx);

}  // namespace pnd
