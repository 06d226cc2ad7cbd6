#include "swarm/handshake_places.h"

#include <unordered_map>

namespace nubix::swarm {

std::optional<std::uint64_t> handshakePlaces::victimFor(const std::string& source,
                                                        Clock::time_point now) const {
  std::unordered_map<std::string, int> bySource;
  for (const auto& [place, h] : places_) ++bySource[h.source];
  std::optional<std::uint64_t> aged, newest;
  int agedHeld = 0, newestHeld = 0;
  for (const auto& [place, h] : places_) {  // oldest first
    auto conn = h.conn.lock();
    if (conn && conn->FrameArrived()) continue;  // it has spoken: its place is its own
    const int held = bySource[h.source];
    if ((!conn || now - h.since >= SILENT_PLACE_LIMIT) && held > agedHeld) {
      aged = place;  // the oldest of the heaviest source
      agedHeld = held;
    }
    if (held >= newestHeld) {
      newest = place;  // the newest of the heaviest source
      newestHeld = held;
    }
  }
  if (aged) return aged;
  auto own = bySource.find(source);
  if (newest && (own == bySource.end() ? 0 : own->second) + 1 < newestHeld) return newest;
  return std::nullopt;
}

std::optional<std::uint64_t> handshakePlaces::Take(const std::string& source,
                                                   const std::shared_ptr<comm::Comm>& conn,
                                                   Clock::time_point now) {
  std::shared_ptr<comm::Comm> displaced;
  std::uint64_t place = 0;
  {
    std::lock_guard lock(mu_);
    if (static_cast<int>(places_.size()) >= limit_) {
      auto victim = victimFor(source, now);
      if (!victim) return std::nullopt;
      displaced = places_[*victim].conn.lock();
      places_.erase(*victim);
    }
    place = next_++;
    places_.emplace(place, held{source, conn, now});
  }
  if (displaced) displaced->Close();  // its handshake fails, and it gives up nothing more
  return place;
}

void handshakePlaces::Release(std::uint64_t place) {
  std::lock_guard lock(mu_);
  places_.erase(place);
}

}  // namespace nubix::swarm
