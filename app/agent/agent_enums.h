#pragma once

// The agent's enumerations.
// Declaration order is part of the contract (see core/enum_names.h).

#include "core/enum_names.h"

namespace pnd {

PND_ENUM(ExperienceOutcome, "ExperienceOutcome", completed, miss, failed)
PND_ENUM(ToolKind, "ToolKind", git, python, crawl4ai, llmGateway)
PND_ENUM(AgentRunStatus, "AgentRunStatus", running)
// The kinds of an entry of a reply's live timeline.
PND_ENUM(AgentStatusKind, "AgentStatusKind", stream, stream_thinking, thinking, running, tool, error, retry, final,
         fallback)
PND_ENUM(ReviewOutcome, "ReviewOutcome", handled, blocked)
PND_ENUM(NormalizedBlockType, "NormalizedBlockType", process, answer, candidate, unused3, warning)

}  // namespace pnd
