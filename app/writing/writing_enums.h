#pragma once

// The chapter pipeline's enumerations: routing, context, book and pipeline stages, diff, canon.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(RouteDimensionId, "RouteDimensionId", scene, intent, inputScope)
PND_ENUM(ContextPriority, "ContextPriority", mandatory, high)
PND_ENUM(TruncationStatus, "TruncationStatus", full, truncated, omitted)
PND_ENUM(BookStage, "BookStage", planning, chapterPreflight, writing, reviewAndRevise, settling, completed)
PND_ENUM(CandidateStatus, "CandidateStatus", pending, reviewing, approved, revisionNeeded, adopted, rejected, archived)
PND_ENUM(PipelineStage, "PipelineStage", idle, preflight, writing, reviewing, awaitingAdoption, adopted, rejected,
         settling, settled, rollback, error)
PND_ENUM(StageStatus, "StageStatus", unused0, unused1, completed)
PND_ENUM(SelectionRewriteKind, "SelectionRewriteKind", polish, plot)
PND_ENUM(OpKind, "_OpKind", equal, delete_, insert, replace)
PND_ENUM(AdoptMode, "AdoptMode", unused0, replaceSelection)
PND_ENUM(CanonEntryType, "CanonEntryType", character, location, lore, plotNode)
PND_ENUM(FirstChapterStage, "FirstChapterStage", idle, readingAssets, generating, candidateReady,
         waitingForConfirmation, writing, completed, rejected, cancelled, failed)
// What the chapter page does with a recorded generation when it opens the chapter.
PND_ENUM(GenerationResume, "_GenerationResume", nothing, start, askRestart, showCandidate, showFailure)

}  // namespace pnd
