/*
 * Converts between list positions and a member's asking order, both from one stretch, and ranks
 * members by sorted id.
 */
#include "picker/room_place.h"

#include <algorithm>

namespace nubix::picker {

namespace {
// Where this member's stretch of a list of `count` starts, and its length.
std::pair<std::size_t, std::size_t> stretch(const roomPlace& p, std::size_t count) {
  // Both ends round down alike, so stretches tile the list: 10 items among 3 members give 3, 3 and
  // 4.
  std::size_t start = p.rank * count / p.members;
  return {start, (p.rank + 1) * count / p.members - start};
}
}  // namespace

std::size_t roomPlace::SweepOrder(std::size_t index, std::size_t count) const {
  auto [start, length] = stretch(*this, count);
  std::size_t ahead = (index + count - start) % count;  // chunks from the stretch's start, wrapping
  // With start 3, length 3 and count 10, index 2 gets order 3 and index 6 order 9.
  return ahead < length ? ahead : length + (count - 1 - ahead);
}

std::size_t roomPlace::SweepItem(std::size_t order, std::size_t count) const {
  auto [start, length] = stretch(*this, count);
  std::size_t ahead = order < length ? order : count - 1 - (order - length);
  return (start + ahead) % count;
}

roomPlace PlaceInRoom(const std::string& selfID, std::vector<std::string> ids) {
  // Adding self ensures the search below finds it and members, a divisor in stretch, is never 0.
  ids.push_back(selfID);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto self = std::lower_bound(ids.begin(), ids.end(), selfID);
  return {static_cast<std::size_t>(self - ids.begin()), ids.size()};
}

}  // namespace nubix::picker
