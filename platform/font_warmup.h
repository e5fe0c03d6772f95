#pragma once

// The system's font configuration is read once per process, on the first
// text the program measures, and that read (the configuration files, every
// font's cache) used to hold up building the first window. FontWarmup reads
// it on its own thread while the toolkit starts; once the application object
// exists it also fills the toolkit's font list there, so the interface thread
// finds both ready.
//
// Make it before the application object, call applicationReady() right after
// it, and let it go before the application object does: it waits for its
// thread on the way out, so nothing of it outlives the toolkit.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace pnd::platform {

class FontWarmup {
 public:
  FontWarmup();
  ~FontWarmup();
  FontWarmup(const FontWarmup&) = delete;
  FontWarmup& operator=(const FontWarmup&) = delete;

  // The application object is made: the toolkit's font list may be filled.
  void applicationReady();

 private:
  enum class Next { wait, fill, leave };
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  Next next_ = Next::wait;
  std::thread thread_;
};

}  // namespace pnd::platform
