/*
 * Turns the room's member ids into a rank, and the rank into an order over a file's chunks.
 */
#include "swarm/room_place.h"

#include <algorithm>

namespace nubix::swarm {

std::size_t roomPlace::SweepOrder(std::size_t index, std::size_t count) const {
  // Rank 1 of 3 with 10 chunks: chunks 3, 4, 5 come 0, 1, 2, then chunk 2 comes 3.
  std::size_t start = rank * count / members;
  std::size_t length = (rank + 1) * count / members - start;
  std::size_t ahead = (index + count - start) % count;  // chunks from the stretch's start, wrapping
  return ahead < length ? ahead : length + (count - 1 - ahead);
}

roomPlace PlaceInRoom(const std::string& selfID, const std::vector<tcp::PeerInfo>& members) {
  // Self goes in first, so the search finds it and SweepOrder never divides by 0 members.
  std::vector<std::string> ids{selfID};
  for (const auto& member : members) ids.push_back(member.ID);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto self = std::lower_bound(ids.begin(), ids.end(), selfID);
  return {static_cast<std::size_t>(self - ids.begin()), ids.size()};
}

}  // namespace nubix::swarm
