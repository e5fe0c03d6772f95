#pragma once

// The file tools on the open novel that exist so far: file_read, list_dir,
// file_write, file_edit. They go through the path guard, read the writer's
// pending version first, and pass only the guard's normalised relative
// path to the writer's callbacks.

#include "agent/agent_toolbox.h"

namespace pnd {

void registerProjectFileTools(AgentToolbox& toolbox);

// The tool-result cap minus 400, at least 500.
int readBudget();

}  // namespace pnd
