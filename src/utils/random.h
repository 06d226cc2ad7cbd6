#pragma once
// The secure random source. It has no fallback: when it fails the process
// stops, since nothing in nubix may go on without fresh randomness.

#include <cstdint>
#include <span>

namespace nubix::utils {

void RandomBytes(std::span<std::uint8_t> out);

// A uniform integer in [0, bound), without modulo bias; bound > 0.
std::uint32_t RandomBelow(std::uint32_t bound);

}  // namespace nubix::utils
