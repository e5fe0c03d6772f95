# The sanitized build: -DPND_SANITIZE=ON compiles and links everything (the
# program, the libraries, the tests and their helpers) with AddressSanitizer
# and UndefinedBehaviorSanitizer. scripts/test --sanitize configures it in a
# folder of its own (build-asan/), so it never mixes with the usual build.
option(PND_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(PND_TEST_TIMEOUT 600)
set(PND_MODULE_LIBRARY_TYPE STATIC)
if(PND_SANITIZE)
  # Frame pointers kept so every report carries its whole stack.
  set(_pnd_sanitize_flags -fsanitize=address,undefined -fno-omit-frame-pointer)
  add_compile_options(${_pnd_sanitize_flags})
  # The instrumentation hides from GCC 12 that the standard library's
  # regular expression states are initialised before use: its
  # "may be used uninitialized" inside <regex> and std::function, where the
  # tests build their patterns, is a false alarm of the sanitized build only
  # (the usual build keeps the warning).
  set(PND_SANITIZE_TEST_WARNING_FLAGS -Wno-maybe-uninitialized)
  add_link_options(${_pnd_sanitize_flags})
  # -O1 and line tables: the reports name the right lines, and the folder
  # builds in far less time than at -O2 with full debug information.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  # Every program runs two to three times slower under the sanitizers.
  set(PND_TEST_TIMEOUT 1800)
  # The instrumented code is three times the size: linked into each of the
  # test programs it would take some 40 GB, shared it takes a few. The
  # platform layer is shared too, or each module would carry its own copy.
  set(PND_MODULE_LIBRARY_TYPE SHARED)
endif()
