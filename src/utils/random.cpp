#include "utils/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace nubix::utils {

void RandomBytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (out.size() > INT_MAX || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    std::fprintf(stderr, "fatal: secure random source failed: %s\n", reason);
    std::_Exit(2);
  }
}

std::uint32_t RandomBelow(std::uint32_t bound) {
  // Reject draws from the incomplete last block of 2^32 so that every value
  // below `bound` is equally likely.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    std::uint8_t b[4];
    RandomBytes(b);
    std::uint32_t x = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                      std::uint32_t{b[3]} << 24;
    if (x < limit) return x % bound;
  }
}

}  // namespace nubix::utils
