#pragma once

// Notices, updates, telemetry, tutorial and the service QR code.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(NoticeLevel, "NoticeLevel", info, warning, critical)
PND_ENUM(NoticeKind, "NoticeKind", notice, update)
PND_ENUM(NoticeLoadState, "NoticeLoadState", idle, loading, ready, failed)
PND_ENUM(TutorialEdition, "_TutorialEdition", windows, android)
PND_ENUM(SupportQrSource, "SupportQrSource", server, cache, bundled, none)
PND_ENUM(TelemetrySendOutcome, "TelemetrySendOutcome", skippedConsentOff, skippedTooSoon, skippedNotReady, sent, failed)
PND_ENUM(UpdateChoice, "_UpdateChoice", download, store)

}  // namespace pnd
