#pragma once
// A file of pseudo-random bytes from a seed; no chunk of it is ever all zeros.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace nubix::testing {

inline void WriteRandomFile(const std::filesystem::path& path, std::int64_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> block(1 << 14);
  for (std::int64_t left = size; left > 0;) {
    for (auto& w : block) w = gen() | 1;  // no chunk is ever all zeros
    auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= n;
  }
}

}  // namespace nubix::testing
