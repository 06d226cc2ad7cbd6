#include "swarm/peer_tally.h"

#include <algorithm>

namespace nubix::swarm {

void PeerTally::group::Add(const peerMark& mark, int change) {
  if (mark.member.empty()) {
    unknown += change;
    return;
  }
  if (!mark.announced) dialedPlain += change;
  if ((members[mark.member] += change) <= 0) members.erase(mark.member);
}

int PeerTally::group::Peers() const {
  return static_cast<int>(members.size()) + std::max(0, unknown - dialedPlain);
}

void PeerTally::Linked(peerMark& mark, std::string member, bool announced) {
  std::lock_guard lock(mu_);
  if (mark.linked.exchange(true)) return;
  mark.member = std::move(member);
  mark.announced = announced && !mark.member.empty();
  now_.Add(mark, 1);
  if (mark.forwarded) {
    forwardedNow_.Add(mark, 1);
    forwardedRun_.Add(mark, 1);
  }
}

void PeerTally::Unlinked(peerMark& mark) {
  std::lock_guard lock(mu_);
  if (!mark.linked.exchange(false)) return;
  now_.Add(mark, -1);
  if (mark.forwarded) forwardedNow_.Add(mark, -1);
}

// A link's chunks count only once it is known whom it joins.
void PeerTally::Served(peerMark& mark) {
  if (!mark.linked.load(std::memory_order_relaxed) || mark.served.exchange(true)) return;
  std::lock_guard lock(mu_);
  served_.Add(mark, 1);
}

void PeerTally::Helped(peerMark& mark) {
  if (!mark.linked.load(std::memory_order_relaxed) || mark.helped.exchange(true)) return;
  std::lock_guard lock(mu_);
  helped_.Add(mark, 1);
}

int PeerTally::LinkedNow() const {
  std::lock_guard lock(mu_);
  return now_.Peers();
}

int PeerTally::Served() const {
  std::lock_guard lock(mu_);
  return served_.Peers();
}

int PeerTally::Helped() const {
  std::lock_guard lock(mu_);
  return helped_.Peers();
}

int PeerTally::ForwardedNow() const {
  std::lock_guard lock(mu_);
  // A peer linked both through the forwarder and otherwise is not a forwarded one.
  int only = 0;
  for (const auto& [member, links] : forwardedNow_.members) {
    auto all = now_.members.find(member);
    only += all != now_.members.end() && all->second == links;
  }
  return only;
}

int PeerTally::ForwardedInRun() const {
  std::lock_guard lock(mu_);
  return forwardedRun_.Peers();
}

}  // namespace nubix::swarm
