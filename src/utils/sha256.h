#pragma once

#include <string>
#include <string_view>

namespace nubix::utils {

// The lowercase hexadecimal SHA-256 of a text (64 characters).
std::string SHA256(std::string_view text);

}  // namespace nubix::utils
