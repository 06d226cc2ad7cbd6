/*
 * Sizes a link's request window from a running mean of its delivery gaps, and keeps a bounded,
 * sorted list of the best chunks offered.
 */
#include "picker/requests.h"

#include <algorithm>

namespace nubix::picker {

int linkPace::window() const {
  if (chunkInterval.count() == 0) return 2;
  // A 40 ms interval gives 6; 300 ms gives 0, raised to 1.
  auto fits = WINDOW_TIME / chunkInterval;  // whole chunks in the window time
  return static_cast<int>(std::clamp<decltype(fits)>(fits, 1, REQUEST_WINDOW));
}

void linkPace::noteDelivery(std::chrono::steady_clock::time_point now) {
  auto took = now - busySince;
  chunkInterval = chunkInterval.count() == 0 ? took : (chunkInterval * 3 + took) / 4;  // the last few
  busySince = now;
}

void bestCandidates::offer(const requestCandidate& c) {
  auto better = [](const requestCandidate& a, const requestCandidate& b) {
    return a.holders != b.holders ? a.holders < b.holders : a.tie < b.tie;
  };
  // With no room the list stays empty, so back() must not be reached.
  if (best_.size() == room_ && (room_ == 0 || !better(c, best_.back()))) return;
  best_.insert(std::upper_bound(best_.begin(), best_.end(), c, better), c);
  if (best_.size() > room_) best_.pop_back();
}

}  // namespace nubix::picker
