#pragma once
// This member's place among the room's members, which sets the order in which
// it asks a seed for the chunks that no other member holds yet. Of a list of
// such chunks, member r of M first takes the r-th of M equal stretches,
// forwards, then the items before that stretch, backwards. Members that see
// the same list ask for different chunks, and as the list shrinks their
// places spread over what is left instead of meeting on one end of it.

#include <cstddef>
#include <string>
#include <vector>

namespace nubix::picker {

struct roomPlace {
  std::size_t rank = 0;     // this member's index among the room's ids, sorted
  std::size_t members = 1;  // how many ids the room has

  // Where item `index` of a list of `count` comes in this member's order:
  // 0 first.
  std::size_t SweepOrder(std::size_t index, std::size_t count) const;
  // The item that comes `order`-th: SweepItem(SweepOrder(i, n), n) == i.
  std::size_t SweepItem(std::size_t order, std::size_t count) const;
};

// The place of `selfID` among the ids of a room's members (which may or may
// not name this member itself, or one member twice).
roomPlace PlaceInRoom(const std::string& selfID, std::vector<std::string> memberIds);

}  // namespace nubix::picker
