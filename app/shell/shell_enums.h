#pragma once

// The frame's enumerations: rail, project tabs, window commands, panel presentation.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(AppRailDestination, "AppRailDestination", library, workbench, simulator, skills)
PND_ENUM(AppRailSelection, "AppRailSelection", library, workbench, simulator, settings)
PND_ENUM(MobileTab, "MobileTab", chat)
PND_ENUM(ProjectTab, "ProjectTab", overview, writing, memo, toolbox, publish)
PND_ENUM(AppCommand, "AppCommand", newProject, openProject, commandPalette, toggleAi, settings, save, dismiss)
PND_ENUM(AiPresentation, "AiPresentation", docked, collapsible, overlay)

}  // namespace pnd
