#pragma once

// The web module's enumerations.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

// How one guarded GET ended: a response (of any status), the deadline, a
// refusal of the guard or the caps, or a failure of the connection.
PND_ENUM(WebOutcome, "WebOutcome", ok, timedOut, refused, failed)

// Why a guarded GET got no response, for callers that word it themselves:
// the address guard or the redirect rules (blocked), the size cap
// (tooLarge), a redirect target's robots.txt (robots), a body that is not
// text (notText), and for a failed connection the TLS handshake, the socket
// (name lookup, refused, unreachable) or the exchange cut off midway.
PND_ENUM(WebFailure, "WebFailure", none, timedOut, blocked, tooLarge, robots, notText, tls, socket, interrupted)

}  // namespace pnd
