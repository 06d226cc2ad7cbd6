/*
 * Rebuilds the room copy from each full list and then applies numbered changes to it one by one. A
 * change that does not fit leaves the copy as it was and sets asked_, which only Full clears.
 */
#include "tcp/followed_room.h"

namespace nubix::tcp {

void followedRoom::Full(const std::vector<PeerInfo>& peers, const std::optional<ReachList>& reach) {
  members_.clear();
  for (const auto& p : peers) members_[p.ID] = member{p, std::nullopt};
  extended_ = reach.has_value();
  forwards_ = reach && reach->Forwards;
  seq_ = reach ? reach->Seq : std::nullopt;
  asked_ = false;
  if (!reach) return;
  for (const auto& r : reach->Members) {
    // Reach details for an id that the plain list lacks are dropped.
    if (auto m = members_.find(r.ID); m != members_.end()) m->second.reach = r;
  }
}

followedRoom::taken followedRoom::Change(const RoomChange& change) {
  // With seq_ at 7, change 7 is ignored, 8 is applied and 9 asks for the full list.
  if (!seq_ || asked_ || change.Seq <= *seq_) return taken::ignored;
  const bool follows = change.Seq == *seq_ + 1;
  const bool joins = !change.Joined.ID.empty();
  auto held = members_.find(joins ? change.Joined.ID : change.Left);
  // Past this check a leaving member is known to be held, so erasing it below is valid.
  if (!follows || joins == (held != members_.end())) {
    asked_ = true;
    return taken::askFull;
  }
  seq_ = change.Seq;
  if (joins) {
    members_.emplace(change.Joined.ID, member{change.Joined, change.Reach});
  } else {
    members_.erase(held);
  }
  return taken::applied;
}

std::vector<PeerInfo> followedRoom::Peers() const {
  std::vector<PeerInfo> out;
  out.reserve(members_.size());
  for (const auto& [id, m] : members_) out.push_back(m.peer);
  return out;
}

std::optional<std::vector<ReachMember>> followedRoom::Reach() const {
  // An extended relay that named no extended members gives an empty list instead of nothing.
  if (!extended_) return std::nullopt;
  std::vector<ReachMember> out;
  for (const auto& [id, m] : members_) {
    if (m.reach) out.push_back(*m.reach);
  }
  return out;
}

}  // namespace nubix::tcp
