#pragma once
// How many times longer a test waits for the processes under test when they
// are built with AddressSanitizer or ThreadSanitizer, which slow them several
// times over.

namespace nubix::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int SANITIZER_SLOWDOWN = 3;
#else
inline constexpr int SANITIZER_SLOWDOWN = 1;
#endif

}  // namespace nubix::testing
