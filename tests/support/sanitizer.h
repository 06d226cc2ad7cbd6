#pragma once
// How many times longer a test waits for the processes under test when they
// are built with AddressSanitizer, which slows them several times over.

namespace nubix::testing {

#ifdef __SANITIZE_ADDRESS__
inline constexpr int SANITIZER_SLOWDOWN = 3;
#else
inline constexpr int SANITIZER_SLOWDOWN = 1;
#endif

}  // namespace nubix::testing
