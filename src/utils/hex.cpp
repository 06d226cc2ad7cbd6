/*
 * Writes the high half of each byte first, so 0x0f becomes "0f" and 0xa0 becomes "a0".
 */
#include "utils/hex.h"

namespace nubix::utils {

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace nubix::utils
