#pragma once

// The three web tools of the web module, registered in the agent's toolbox.
// The web switch is read from the toolbox at every call (the writer may flip
// it between turns), an argument of the wrong type throws on into the run
// loop, which reports it, and the time-out is the toolbox's for these ids.

#include "agent/agent_toolbox.h"
#include "web/agent_tools.h"

namespace pnd {

// `context.webSearchEnabled` is ignored: the toolbox's switch counts.
void registerWebTools(AgentToolbox& toolbox, WebToolContext context);

}  // namespace pnd
