#include "platform/font_warmup.h"

#include <QFontDatabase>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace pnd::platform {
namespace {

// The warm-up waits for the application object; a start that ends before
// there is one (no display, a second instance) must not wait on it for ever.
TEST(FontWarmup, EndsWithOrWithoutTheApplicationAndLeavesTheFontListFilled) {
  for (const bool applicationMade : {false, true}) {
    SCOPED_TRACE(applicationMade ? "application made" : "no application");
    auto ended = std::async(std::launch::async, [applicationMade] {
      FontWarmup warmup;
      if (applicationMade) warmup.applicationReady();
    });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  EXPECT_FALSE(QFontDatabase::families().isEmpty());
}

}  // namespace
}  // namespace pnd::platform
