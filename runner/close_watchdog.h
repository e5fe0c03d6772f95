#pragma once

#include <chrono>

namespace pnd::runner {

// The first close request of the process starts one detached thread that
// ends the process (exit code 0) after the delay if it is still alive, so a
// close that the application never finishes cannot leave it hanging. Later
// calls start nothing. True when this call started the watchdog.
bool armCloseWatchdog();

// How many watchdogs this process started (0 or 1).
int closeWatchdogStartCount();

// 10 s unless changed; tests shorten it.
void setCloseWatchdogDelay(std::chrono::milliseconds delay);
std::chrono::milliseconds closeWatchdogDelay();

}  // namespace pnd::runner
