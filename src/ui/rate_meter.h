#pragma once
// A rate over the last few seconds of a growing count (bytes moved), from
// samples taken at the display's ticks.

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace nubix::ui {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds WINDOW{3};

  // Records the count at `now` (times never go back).
  void Sample(Clock::time_point now, std::int64_t count);
  // Bytes per second over the window; 0 until two samples span some time.
  double PerSecond() const;

 private:
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;
};

}  // namespace nubix::ui
