#pragma once

// Model access and model settings. Protocol lives with the endpoint record in core.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(AIExceptionType, "AIExceptionType", noApiKey, authFailed, timeout, networkError, rateLimit, serverError,
         unknown)
PND_ENUM(RecoveryAction, "RecoveryAction", checkApiKey, retryLater, checkNetwork, retry, switchProvider, checkStorage,
         manualIntervention)
PND_ENUM(ProviderHealth, "ProviderHealth", unknown, testing, ok, failed)
PND_ENUM(ProviderRatioSort, "ProviderRatioSort", none, asc, desc)
PND_ENUM(ProviderModule, "ProviderModule", overview, official, free, custom)
PND_ENUM(ModelProbeStatus, "ModelProbeStatus", ok, failed, unsupported)
PND_ENUM(MetadataSource, "MetadataSource", builtin)

}  // namespace pnd
