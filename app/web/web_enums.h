#pragma once

// The web module's enumerations.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

// How one guarded GET ended: a response (of any status), the deadline, a
// refusal of the guard or the caps, or a failure of the connection.
PND_ENUM(WebOutcome, "WebOutcome", ok, timedOut, refused, failed)

}  // namespace pnd
