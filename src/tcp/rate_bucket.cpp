/*
 * Keeps a byte level that Take first refills for the time passed and then charges, turning a
 * negative level into a wait.
 */
#include "tcp/rate_bucket.h"

#include <algorithm>

namespace nubix::tcp {

// At 1,000,000 bytes per second the burst is 100,000; at 100,000 a tenth is 10,000, so
// FORWARD_READ_BYTES (16,384) applies.
rateBucket::rateBucket(std::int64_t bytesPerSecond, Clock::time_point now)
    : rate_(static_cast<double>(bytesPerSecond)),
      burst_(std::max(rate_ / 10, static_cast<double>(FORWARD_READ_BYTES))),
      level_(burst_),
      last_(now) {}

rateBucket::Clock::duration rateBucket::Take(std::size_t bytes, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A `now` read before another thread's later one adds nothing and leaves last_ alone, so no time
  // is credited twice.
  if (now > last_) {
    level_ = std::min(burst_, level_ + rate_ * std::chrono::duration<double>(now - last_).count());
    last_ = now;
  }
  level_ -= static_cast<double>(bytes);
  if (level_ >= 0) return Clock::duration::zero();
  // A level of -50,000 at 1,000,000 bytes per second is a wait of 50 ms.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-level_ / rate_));
}

}  // namespace nubix::tcp
