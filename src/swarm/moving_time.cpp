#include "swarm/moving_time.h"

namespace nubix::swarm {

void MovingTime::Moved(Clock::time_point now) {
  const std::int64_t at =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Each gap is taken by one caller, whichever thread's chunk ended it.
  const std::int64_t before = last_.exchange(at, std::memory_order_relaxed);
  const std::int64_t gap = at - before;
  if (before != 0 && gap > 0 && gap <= std::chrono::nanoseconds(IDLE_GAP).count())
    moving_.fetch_add(gap, std::memory_order_relaxed);
}

double MovingTime::Seconds() const {
  return static_cast<double>(moving_.load(std::memory_order_relaxed)) / 1e9;
}

}  // namespace nubix::swarm
