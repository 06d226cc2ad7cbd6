#pragma once
// Sizes, rates and durations as a person reads them on the display: binary
// units with binary labels ("1.5 MiB", "12.0 MiB/s"), durations as "42s",
// "3m05s" or "1h02m".

#include <cstdint>
#include <string>

namespace nubix::ui {

std::string BinaryBytes(std::int64_t bytes);
std::string BinaryRate(double bytesPerSecond);
std::string DurationText(double seconds);

// "1 file", "2 files": a count and its word, made plural past one.
std::string Plural(int n, const char* word);

}  // namespace nubix::ui
