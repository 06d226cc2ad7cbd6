#pragma once
// A room's asks for a simultaneous open, kept at the relay: an ask of one
// member for another waits PUNCH_ASK_WINDOW for the other's ask of it, and
// the two match only then; an ask nobody matches expires unanswered. A
// member's newer ask for the same member replaces its older one, and a room
// keeps at most MAX_PUNCH_ASKS, so asks cannot grow without end.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace nubix::tcp {

inline constexpr std::size_t MAX_PUNCH_ASKS = 4096;

class punchAsks {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes that `asker` asked for `target` at `now`: true when `target` had
  // asked for `asker` within the window (both asks are then used up).
  bool Ask(const std::string& asker, const std::string& target, Clock::time_point now);
  // Forgets every ask of and for a member that left.
  void Forget(const std::string& member);
  // Drops the asks older than the window.
  void Expire(Clock::time_point now);
  std::size_t Size() const { return asks_.size(); }

 private:
  std::map<std::pair<std::string, std::string>, Clock::time_point> asks_;  // (asker, target) -> when
};

}  // namespace nubix::tcp
