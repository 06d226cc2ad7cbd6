#pragma once

#include <cstdint>
#include <string>

namespace nubix::utils {

// A short size text with 1024 as multiplier: "1023 B", "1.5 kB", "8.0 EB".
std::string ByteCountDecimal(std::int64_t b);

}  // namespace nubix::utils
