/*
 * Pairs up mutual asks through one map keyed by (asker, target), so a match is a lookup of the
 * swapped key. Ask expires old entries first, which is why whatever it then finds still counts.
 */
#include "tcp/punch_asks.h"

#include <iterator>

#include "tcp/reach_punch.h"

namespace nubix::tcp {

bool punchAsks::Ask(const std::string& asker, const std::string& target, Clock::time_point now) {
  Expire(now);
  if (auto other = asks_.find({target, asker}); other != asks_.end()) {
    asks_.erase(other);
    asks_.erase({asker, target});
    return true;
  }
  auto mine = asks_.find({asker, target});
  if (mine != asks_.end()) {
    // A repeated ask restarts its window and adds no entry, so it works at the cap too.
    mine->second = now;
  } else if (asks_.size() < MAX_PUNCH_ASKS) {
    // At the cap a new ask is dropped, and the caller gets the same false as for a waiting one.
    asks_.emplace(std::make_pair(asker, target), now);
  }
  return false;
}

void punchAsks::Forget(const std::string& member) {
  for (auto it = asks_.begin(); it != asks_.end();)
    it = (it->first.first == member || it->first.second == member) ? asks_.erase(it) : std::next(it);
}

void punchAsks::Expire(Clock::time_point now) {
  // An ask exactly PUNCH_ASK_WINDOW old is kept and can still match.
  for (auto it = asks_.begin(); it != asks_.end();)
    it = now - it->second > PUNCH_ASK_WINDOW ? asks_.erase(it) : std::next(it);
}

}  // namespace nubix::tcp
