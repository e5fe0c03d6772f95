#pragma once

// The account's enumerations.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(AccountStatus, "AccountStatus", idle, working, ready, offline, awaitingUser, blocked)
PND_ENUM(ClientConfigIntegrity, "_ClientConfigIntegrity", verified, unsigned_, tampered)
PND_ENUM(ResponseSignatureStatus, "ResponseSignatureStatus", ok, missing, malformed, mismatch, unavailable)
PND_ENUM(FirstLoginAction, "_FirstLoginAction", create, login)

}  // namespace pnd
