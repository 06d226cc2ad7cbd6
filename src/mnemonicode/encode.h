#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nubix::mnemonicode {

// Words needed for n bytes: ceil(3n/4).
constexpr std::size_t WordsRequired(std::size_t n) { return (3 * n + 3) / 4; }

// Appends the words encoding `src` to `dst` (groups of four bytes read
// little-endian give three words; a 1- to 3-byte remainder gives one to
// three) and returns the list.
std::vector<std::string> EncodeWordList(std::vector<std::string> dst, std::span<const std::uint8_t> src);

}  // namespace nubix::mnemonicode
