#pragma once
// Durations as text in the compact unit notation of log lines: "30s", "5s",
// "100ms", "1m30s", "1h0m0s", "1.5µs", "0s".

#include <chrono>
#include <string>

namespace nubix::runtime {

std::string DurationText(std::chrono::nanoseconds duration);

}  // namespace nubix::runtime
