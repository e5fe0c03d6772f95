#pragma once

#include <QChar>

// Tools that preprocess in GNU mode (moc) predefine `linux` as 1.
#ifdef linux
#undef linux
#endif

namespace pnd {

// Order as in the enumeration catalogue (enum_names.h gives the names).
enum class PlatformKind { windows, macOS, linux, android };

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
