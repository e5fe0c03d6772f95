#include "runner/close_watchdog.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace pnd::runner {
namespace {

// The armed watchdog's number; 0 while none stands. A watchdog whose number
// is no longer the armed one when its time is up ends nothing.
std::atomic<int> armed{0};
std::atomic<int> startCount{0};
std::atomic<long long> delayMs{10'000};

}  // namespace

bool armCloseWatchdog() {
  int expected = 0;
  const int mine = startCount.load() + 1;
  if (!armed.compare_exchange_strong(expected, mine)) return false;
  const auto delay = std::chrono::milliseconds(delayMs.load());
  try {
    std::thread([delay, mine] {
      std::this_thread::sleep_for(delay);
      if (armed.load() != mine) return;
      std::fflush(nullptr);
      ::_exit(0);
    }).detach();
  } catch (...) {
    // No thread to be had: the close goes on without a watchdog.
    armed.store(0);
    std::fputs("[pendraleth] 无法启动关闭看门狗，继续关闭\n", stderr);
    return false;
  }
  startCount.fetch_add(1);
  return true;
}

void disarmCloseWatchdog() { armed.store(0); }

int closeWatchdogStartCount() { return startCount.load(); }

void setCloseWatchdogDelay(std::chrono::milliseconds delay) { delayMs.store(delay.count()); }
std::chrono::milliseconds closeWatchdogDelay() { return std::chrono::milliseconds(delayMs.load()); }

}  // namespace pnd::runner
