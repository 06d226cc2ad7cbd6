/*
 * Turns byte counts, rates and seconds into short display text; rates go through the size
 * formatter, so both share its units and rounding.
 */
#include "ui/units.h"

#include <fmt/format.h>

#include <cmath>

namespace nubix::ui {

std::string BinaryBytes(std::int64_t bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes);
  // The loop's first pass always runs, since 1024 or more reaches it, so the index is at least 0
  // afterwards.
  int unit = -1;
  // Rounded as shown, so 1023.96 KiB reads "1.0 MiB" and never "1024.0 KiB".
  while (unit < 5 && std::round(value * 10) / 10 >= 1024) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::string BinaryRate(double bytesPerSecond) {
  return BinaryBytes(static_cast<std::int64_t>(std::max(0.0, bytesPerSecond))) + "/s";
}

std::string DurationText(double seconds) {
  if (seconds < 10) return fmt::format("{:.1f}s", std::max(0.0, seconds));
  // Rounded before the unit is chosen, so 59.6 gives 60 and reads "1m00s", not "60s".
  auto s = static_cast<std::int64_t>(seconds + 0.5);
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{:02}s", s / 60, s % 60);
  return fmt::format("{}h{:02}m", s / 3600, s % 3600 / 60);
}

std::string Plural(int n, const char* word) { return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s"); }

}  // namespace nubix::ui
