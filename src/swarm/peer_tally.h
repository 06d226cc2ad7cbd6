#pragma once
// The peers of a run, counted by member rather than by link: two members are
// normally joined by two links (one dialled by each), and a member that
// leaves and links again is still the one peer. A link is known by the
// member id its peer announced, else, for a plain peer this side dialled, the
// id it was dialled under; a plain peer's accepted link is known by nothing
// and is taken as the other half of one of those dialled plain links while
// there are any. What a peer announces is a label for counting and nothing
// else.

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nubix::swarm {

// How one link is counted: fixed once the peer's first message is in.
struct peerMark {
  std::string member;      // empty: not known (a plain peer's accepted link)
  bool announced = false;  // `member` is the one the peer announced
  bool forwarded = false;  // the link runs through the relay's forwarder (set before it is counted)
  std::atomic<bool> linked{false}, served{false}, helped{false};
};

class PeerTally {
 public:
  // A link counted from now until it ends.
  void Linked(peerMark& mark, std::string member, bool announced);
  void Unlinked(peerMark& mark);
  // The link carried chunks out, or in (counted once per link).
  void Served(peerMark& mark);
  void Helped(peerMark& mark);

  int LinkedNow() const;       // peers linked now
  int Served() const;          // peers that took chunks from this member in the run
  int Helped() const;          // peers this member took chunks from in the run
  int ForwardedNow() const;    // peers linked now through the relay's forwarder only
  int ForwardedInRun() const;  // peers linked through it at some time in the run

 private:
  struct group {
    std::unordered_map<std::string, int> members;  // id: its links counted here
    int unknown = 0;                               // links known by nothing
    int dialedPlain = 0;                           // links dialled to a plain peer
    void Add(const peerMark& mark, int change);
    int Peers() const;
  };
  mutable std::mutex mu_;
  group now_, served_, helped_;
  // Of forwarded links: those up now, and every one of the run (never taken away).
  group forwardedNow_, forwardedRun_;
};

}  // namespace nubix::swarm
