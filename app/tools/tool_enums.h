#pragma once

// Quick tools and book dissection.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(DissectStep, "_Step", hint, results, chapters, outline)
PND_ENUM(QuickTool, "QuickTool", naming, styleDistill, bookDissect, ranking, idea, blurb)
PND_ENUM(OnlineStep, "_OnlineStep", hint, results, chapters)

}  // namespace pnd
