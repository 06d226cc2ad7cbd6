#include "utils/byte_count.h"

#include <fmt/format.h>

namespace nubix::utils {

std::string ByteCountDecimal(std::int64_t b) {
  constexpr std::int64_t unit = 1024;
  if (b < unit) return fmt::format("{} B", b);
  std::int64_t div = unit;
  int exp = 0;
  for (std::int64_t n = b / unit; n >= unit; n /= unit) {
    div *= unit;
    ++exp;
  }
  // fmt prints the shortest correctly rounded form of the exact double.
  return fmt::format("{:.1f} {}B", static_cast<double>(b) / static_cast<double>(div), "kMGTPE"[exp]);
}

}  // namespace nubix::utils
