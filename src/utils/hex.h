#pragma once
// Bytes as text: two lowercase hexadecimal digits a byte, no separators.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nubix::utils {

std::string Hex(std::span<const std::uint8_t> bytes);

inline std::string Hex(std::string_view bytes) {
  return Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace nubix::utils
