#include "font_warmup.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

namespace pnd::platform {

FontWarmup::FontWarmup() : thread_([this] { run(); }) {}

FontWarmup::~FontWarmup() {
  {
    std::lock_guard lock(mutex_);
    if (next_ == Next::wait) next_ = Next::leave;
  }
  changed_.notify_one();
  thread_.join();
}

void FontWarmup::applicationReady() {
  {
    std::lock_guard lock(mutex_);
    if (next_ == Next::wait) next_ = Next::fill;
  }
  changed_.notify_one();
}

void FontWarmup::run() {
  // The configuration is the process's own from here on: the toolkit's
  // first look at the fonts takes it as it is. A failed read leaves the
  // toolkit to try again on its own, as without this.
  FcInit();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return next_ != Next::wait; });
  if (next_ != Next::fill) return;
  lock.unlock();
  // The toolkit's font list is one per process and guarded, so filling it
  // here spares the interface thread; the faces themselves are opened per
  // thread and are left to the thread that draws.
  (void)QFontDatabase::families();
}

}  // namespace pnd::platform
