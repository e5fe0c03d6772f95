#pragma once

#include <QChar>

namespace pnd {

enum class PlatformKind { windows, android, macOS, linux };

// The platform record fixed at build time. Start-up reads only the second
// switch (the single-instance lock); the others exist for parity with the
// Windows build, where all nine are on, and are on here as well.
struct HostPlatform {
  PlatformKind kind;
  bool switches[9];

  constexpr bool singleInstanceLock() const { return switches[1]; }
  constexpr QChar pathSeparator() const {
    return kind == PlatformKind::windows ? QChar(u'\\') : QChar(u'/');
  }
};

#ifdef _WIN32
inline constexpr HostPlatform kHostPlatform{PlatformKind::windows,
                                            {true, true, true, true, true, true, true, true, true}};
#else
inline constexpr HostPlatform kHostPlatform{PlatformKind::linux,
                                            {true, true, true, true, true, true, true, true, true}};
#endif

}  // namespace pnd
