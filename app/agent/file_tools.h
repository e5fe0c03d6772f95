#pragma once

// The tools on the open novel built so far: file_read, list_dir,
// file_write, file_edit, word_count, file_rename, file_trash, and the
// question and skill tools. They go through the path guard, read the
// writer's pending version first, and pass only the guard's normalised
// relative path to the writer's callbacks.

#include "agent/agent_toolbox.h"

namespace pnd {

void registerProjectFileTools(AgentToolbox& toolbox);

// The tool-result cap minus 400, at least 500.
int readBudget();

}  // namespace pnd
