#include "runner/close_watchdog.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace pnd::runner {
namespace {

std::atomic<bool> started{false};
std::atomic<int> startCount{0};
std::atomic<long long> delayMs{10'000};

}  // namespace

bool armCloseWatchdog() {
  if (started.exchange(true)) return false;
  const auto delay = std::chrono::milliseconds(delayMs.load());
  try {
    std::thread([delay] {
      std::this_thread::sleep_for(delay);
      std::fflush(nullptr);
      ::_exit(0);
    }).detach();
  } catch (...) {
    // No thread to be had: the close goes on without a watchdog.
    std::fputs("[pendraleth] 无法启动关闭看门狗，继续关闭\n", stderr);
    return false;
  }
  startCount.fetch_add(1);
  return true;
}

int closeWatchdogStartCount() { return startCount.load(); }

void setCloseWatchdogDelay(std::chrono::milliseconds delay) { delayMs.store(delay.count()); }
std::chrono::milliseconds closeWatchdogDelay() { return std::chrono::milliseconds(delayMs.load()); }

}  // namespace pnd::runner
