#pragma once

#include <chrono>

namespace pnd::runner {

// The first close request of the process starts one detached thread that
// ends the process (exit code 0) after the delay if it is still alive, so a
// close that the application never finishes cannot leave it hanging. Later
// calls start nothing while it stands. True when this call started it.
bool armCloseWatchdog();

// A close the application refused (a text that landed nowhere stays on its
// page): the standing watchdog ends nothing, and the next close request
// arms a new one.
void disarmCloseWatchdog();

// How many watchdogs this process started.
int closeWatchdogStartCount();

// 10 s unless changed; tests shorten it.
void setCloseWatchdogDelay(std::chrono::milliseconds delay);
std::chrono::milliseconds closeWatchdogDelay();

}  // namespace pnd::runner
