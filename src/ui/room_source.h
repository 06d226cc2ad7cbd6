#pragma once
// Reads the swarm's counters into the display's view, with rates over the
// last few seconds, and into the run's summary at its end.

#include <chrono>
#include <optional>
#include <unordered_map>

#include "swarm/room_counters.h"
#include "ui/rate_meter.h"
#include "ui/room_view.h"

namespace nubix::ui {

class RoomSource {
 public:
  using Clock = std::chrono::steady_clock;

  RoomSource(const swarm::RoomCounters& counters, Clock::time_point start);

  RoomView Sample(Clock::time_point now);
  Summary Totals(Clock::time_point now);

 private:
  const swarm::RoomCounters& counters_;
  Clock::time_point start_;
  Clock::time_point lastSample_;
  RateMeter down_, up_;
  std::unordered_map<const swarm::FileProgress*, RateMeter> fileRates_;
  std::shared_ptr<const swarm::FileProgress> hashed_;  // the file hashing measures
  RateMeter hashing_;
  std::int64_t lastDown_ = 0;
  std::optional<Clock::time_point> aloneSince_;  // set while nobody else is listed or linked
  // Since when others have been listed with none linked (as first sampled).
  std::optional<Clock::time_point> unreachableSince_;
};

}  // namespace nubix::ui
