#pragma once

// Import and export enumerations.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(ExportFormat, "ExportFormat", md, txt, pdf)
PND_ENUM(ExportLayout, "ExportLayout", perChapter, merged)

}  // namespace pnd
