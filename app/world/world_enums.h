#pragma once

// World simulation enumerations.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(OpeningFieldKind, "OpeningFieldKind", text, textarea, number, slider, select, group)
PND_ENUM(PanelSectionKind, "PanelSectionKind", kv, bars, list, text)
PND_ENUM(WorldPanelPresentation, "WorldPanelPresentation", panel, simulator)
PND_ENUM(WorldRebindChoice, "_WorldRebindChoice", openBound, createNew, cancel, promptOnly)

}  // namespace pnd
