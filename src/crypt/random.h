#pragma once
// The secure random source. There is no fallback: if the system's generator
// fails, the process stops at once with a message on standard error, so that
// nothing ever goes out with a nonce or secret that is not fresh.

#include <cstddef>

namespace nubix::crypt {

// Fills `out` with `size` bytes from the system's cryptographically secure
// generator; never returns on failure.
void RandomBytes(unsigned char* out, std::size_t size);

}  // namespace nubix::crypt
