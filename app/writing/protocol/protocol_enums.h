#pragma once

// The mutation protocol's enumerations: assets, change origins and actions, candidates, recovery.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(ProjectAssetType, "ProjectAssetType", protagonist, worldRules, outline, openingScene, firstChapter)
PND_ENUM(ProjectAssetState, "ProjectAssetState", notStarted, generating, editable, awaitingConfirmation, failed)
PND_ENUM(ProjectAssetSource, "ProjectAssetSource", user, ai, imported)
PND_ENUM(ChangeOrigin, "ChangeOrigin", userUi, agent, batchImport, skill, restore, recovery, externalMutation,
         legacyMigration)
PND_ENUM(ChangeAction, "ChangeAction", createText, replaceText, replaceAsset, restoreSnapshot)
PND_ENUM(CandidateState, "CandidateState", proposed, approved, rejected, committed, superseded)
PND_ENUM(RecoveryOutcomeType, "RecoveryOutcomeType", receiptCompleted, intentAbandoned, targetFrozen)

}  // namespace pnd
