#pragma once
// Sets the process's local time zone (a TZ value such as "CST-8" or a POSIX
// rule) for the life of the object and puts the previous one back after.
#include <cstdlib>
#include <ctime>
#include <string>

namespace pnd::test {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace pnd::test
