#pragma once
// A member's copy of its room, kept from the relay's full lists and, for a
// member that reads the room's changes (room_changes.h), from the numbered
// changes after one. A change is taken only right after the one before it; a
// missed number, the departure of an id the copy does not hold or the join
// of one it holds make the member ask for the full list, once, and changes
// wait for that list.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tcp/control_message.h"
#include "tcp/reach.h"
#include "tcp/room_changes.h"

namespace nubix::tcp {

class followedRoom {
 public:
  enum class taken {
    applied,  // the copy changed
    ignored,  // nothing to do: no list yet, a full list is awaited, or a change it holds already
    askFull,  // the change does not follow: ask the relay for the full list
  };

  // A full list: the plain list, what the relay told of the extended members
  // (nothing from a plain relay), and the number of the newest change it
  // holds, when the relay told one (otherwise no change is taken).
  void Full(const std::vector<PeerInfo>& peers, const std::optional<ReachList>& reach);
  taken Change(const RoomChange& change);

  // The members, by id.
  std::vector<PeerInfo> Peers() const;
  // What the relay told of the extended members; nothing from a plain relay.
  std::optional<std::vector<ReachMember>> Reach() const;
  // Whether the newest full list said that the relay forwards links.
  bool Forwards() const { return forwards_; }

 private:
  struct member {
    PeerInfo peer;
    std::optional<ReachMember> reach;
  };
  std::map<std::string, member> members_;  // by id
  bool extended_ = false;                  // the newest full list came with the extension's answer
  bool forwards_ = false;
  std::optional<std::uint64_t> seq_;  // the newest change held; nothing: changes are not taken
  bool asked_ = false;                // the full list is asked for and not yet here
};

}  // namespace nubix::tcp
