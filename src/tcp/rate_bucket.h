#pragma once
// A rate limit on bytes: a bucket that fills at the rate, up to a tenth of a
// second's worth (at least FORWARD_READ_BYTES), and that the bytes passed
// empty, into debt if need be; the debt is the wait before they may go on.
// Any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace nubix::tcp {

// What one read of a forwarded link takes at most.
inline constexpr std::size_t FORWARD_READ_BYTES = 16 * 1024;

class rateBucket {
 public:
  using Clock = std::chrono::steady_clock;

  explicit rateBucket(std::int64_t bytesPerSecond, Clock::time_point now = Clock::now());

  // Takes `bytes` at `now`: how long they must wait before they go.
  Clock::duration Take(std::size_t bytes, Clock::time_point now);

 private:
  std::mutex mu_;
  const double rate_;
  const double burst_;
  double level_;
  Clock::time_point last_;
};

}  // namespace nubix::tcp
