#include "ui/rate_meter.h"

namespace nubix::ui {

void RateMeter::Sample(Clock::time_point now, std::int64_t count) {
  samples_.emplace_back(now, count);
  // Keeps one sample at or beyond the window's start, so the span covers it.
  while (samples_.size() > 2 && samples_[1].first <= now - WINDOW) samples_.pop_front();
}

double RateMeter::PerSecond() const {
  if (samples_.size() < 2) return 0;
  auto [t0, c0] = samples_.front();
  auto [t1, c1] = samples_.back();
  double seconds = std::chrono::duration<double>(t1 - t0).count();
  if (seconds <= 0 || c1 <= c0) return 0;
  return static_cast<double>(c1 - c0) / seconds;
}

}  // namespace nubix::ui
