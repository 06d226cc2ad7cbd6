#pragma once
// This member's place among the room's members, which sets the order in which
// it asks a seed for chunks that no other member holds yet. Member r of M
// first takes the r-th of M equal stretches of a file, forwards, then the
// chunks before that stretch, backwards. The members' requests to a seed are
// then different from the start, and a member done with its own stretch meets
// the previous member's sweep head-on instead of trailing it chunk for chunk,
// so the seed rarely has to send a chunk twice.

#include <cstddef>
#include <string>
#include <vector>

#include "tcp/control_message.h"

namespace nubix::swarm {

struct roomPlace {
  std::size_t rank = 0;     // this member's index among the room's ids, sorted
  std::size_t members = 1;  // how many ids the room has

  // Where chunk `index` of a file of `count` chunks comes in this member's
  // order: 0 first.
  std::size_t SweepOrder(std::size_t index, std::size_t count) const;
};

// The place of `selfID` in a member list from the relay (which may or may not
// name this member itself).
roomPlace PlaceInRoom(const std::string& selfID, const std::vector<tcp::PeerInfo>& members);

}  // namespace nubix::swarm
