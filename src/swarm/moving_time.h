#pragma once
// The time data moved in one direction: the gaps between one chunk and the
// next, summed while they stay short, so that a run's idle stretches (waiting
// for others, seeding to nobody) count for nothing in its averages.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace nubix::swarm {

class MovingTime {
 public:
  using Clock = std::chrono::steady_clock;
  // A longer gap between two chunks is idle time, not time spent moving.
  static constexpr std::chrono::seconds IDLE_GAP{5};

  // A chunk moved at `now`.
  void Moved(Clock::time_point now = Clock::now());
  double Seconds() const;

 private:
  std::atomic<std::int64_t> last_{0};    // nanoseconds since the clock's epoch; 0: none yet
  std::atomic<std::int64_t> moving_{0};  // nanoseconds
};

}  // namespace nubix::swarm
