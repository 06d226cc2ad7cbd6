/*
 * Keeps two running totals, reserved bytes and leaves in flight, in step with a table of holders,
 * while files that do not fit sit in a second table. A file is in one table at most: asking drops
 * its old entry first, and a review moves it from waiting to holding. The width returns to its
 * budget when the leaves are in, the bytes only on a drop.
 */
#include "swarm/leaf_turns.h"

#include <algorithm>
#include <tuple>

namespace nubix::swarm {

bool leafTurns::fitsNow(std::int64_t bytes, std::int64_t width) const {
  return held_ + bytes <= limits_.bytes && inFlight_ + width <= limits_.inFlight;
}

// Adds to both totals without subtracting an older entry, so the id must not be a holder already.
void leafTurns::hold(const std::string& id, std::int64_t bytes, std::int64_t width, clock::time_point now) {
  holders_[id] = holder{bytes, width, true, false, now};
  held_ += bytes;
  inFlight_ += width;
}

// A newcomer that fits starts at once, even while others wait.
bool leafTurns::ask(const std::string& id, std::int64_t bytes, std::int64_t width, clock::time_point now) {
  drop(id);
  if (fitsNow(bytes, width)) {
    hold(id, bytes, width, now);
    return true;
  }
  waiting_[id] = waiter{bytes, width, now};
  return false;
}

void leafTurns::fetched(const std::string& id, bool complete, clock::time_point now) {
  auto h = holders_.find(id);
  // A repeated call stops here, so the width is never subtracted twice.
  if (h == holders_.end() || !h->second.fetching) return;
  h->second.fetching = false;
  inFlight_ -= h->second.width;
  h->second.complete = complete;
  h->second.active = now;
}

void leafTurns::progressed(const std::string& id, bool complete, clock::time_point now) {
  auto h = holders_.find(id);
  if (h == holders_.end() || h->second.fetching) return;
  h->second.active = now;
  // Once complete, a file stays so, which keeps its tree from being yielded.
  h->second.complete = h->second.complete || complete;
}

void leafTurns::drop(const std::string& id) {
  waiting_.erase(id);
  auto h = holders_.find(id);
  if (h == holders_.end()) return;
  held_ -= h->second.bytes;
  if (h->second.fetching) inFlight_ -= h->second.width;
  holders_.erase(h);
}

bool leafTurns::makeRoom(std::int64_t needed, clock::time_point now, std::vector<std::string>& yielded) {
  std::vector<std::pair<clock::time_point, std::string>> idle;
  std::int64_t idleBytes = 0;
  for (const auto& [id, h] : holders_) {
    if (h.fetching || h.complete || now - h.active < limits_.idle) continue;
    idle.emplace_back(h.active, id);
    idleBytes += h.bytes;
  }
  // Checked before the first drop, so that no tree is lost for a file that still would not fit.
  if (idleBytes < needed) return false;
  std::sort(idle.begin(), idle.end());
  for (const auto& [since, id] : idle) {
    if (needed <= 0) break;
    needed -= holders_[id].bytes;
    drop(id);
    yielded.push_back(id);
  }
  return true;
}

leafTurns::moves leafTurns::review(clock::time_point now) {
  moves m;
  std::int64_t kept = 0;  // by files that keep their trees to serve
  for (const auto& [id, h] : holders_) kept += h.complete ? h.bytes : 0;
  for (auto w = waiting_.begin(); w != waiting_.end();) {
    if (now - w->second.since < limits_.wait && kept + w->second.bytes <= limits_.bytes) {
      ++w;
      continue;
    }
    m.giveUp.push_back(w->first);
    w = waiting_.erase(w);
  }
  std::vector<std::tuple<std::int64_t, clock::time_point, std::string>> order;
  for (const auto& [id, w] : waiting_) order.emplace_back(w.bytes, w.since, id);
  std::sort(order.begin(), order.end());
  for (const auto& [bytes, since, id] : order) {
    const std::int64_t width = waiting_[id].width;
    // Skipped, not ended: a larger file later in the order may ask for fewer leaves at a time. For
    // bytes, with 40 held of 48, a file of 12 needs 4 freed.
    if (inFlight_ + width > limits_.inFlight) continue;
    // The smallest that finds no room: none after it would.
    if (held_ + bytes > limits_.bytes && !makeRoom(held_ + bytes - limits_.bytes, now, m.yield)) break;
    waiting_.erase(id);
    hold(id, bytes, width, now);
    m.start.push_back(id);
  }
  return m;
}

}  // namespace nubix::swarm
