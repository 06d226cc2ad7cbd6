/*
 * Checks the order in which a room member goes through a file's chunks, and how its rank and
 * member count come from a list of ids. The sweep cases compare whole orders, then check that
 * SweepOrder and SweepItem are inverses. Everything runs on plain values, so no test depends on
 * another.
 */
#include "picker/room_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

namespace nubix::picker {
namespace {

// Lists item indices by ascending SweepOrder, so the front is the item swept first. Equal
// positions would leave their order unspecified, hence the separate uniqueness check.
std::vector<std::size_t> sweep(roomPlace place, std::size_t count) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return place.SweepOrder(a, count) < place.SweepOrder(b, count);
  });
  return order;
}

TEST(RoomPlace, SweepsOwnStretchForwardsThenTheRestBackwards) {
  struct Case {
    roomPlace place;
    std::size_t count;
    std::vector<std::size_t> order;
  };
  // Place {1, 4} of 8 starts at 1 * 8 / 4 = 2, takes 2 and 3, then runs back through 1 and 0 and
  // wraps to 7 down to 4.
  const Case cases[] = {
      {{1, 4}, 8, {2, 3, 1, 0, 7, 6, 5, 4}},
      {{0, 4}, 8, {0, 1, 7, 6, 5, 4, 3, 2}},
      {{3, 4}, 8, {6, 7, 5, 4, 3, 2, 1, 0}},
      {{0, 1}, 5, {0, 1, 2, 3, 4}},
      {{2, 3}, 10, {6, 7, 8, 9, 5, 4, 3, 2, 1, 0}},
      {{5, 8}, 3, {1, 0, 2}},  // more members than chunks: an empty stretch
      {{0, 2}, 1, {0}},
  };
  for (const auto& c : cases) {
    auto order = sweep(c.place, c.count);
    EXPECT_EQ(order, c.order) << c.place.rank << " of " << c.place.members << ", " << c.count << " chunks";
    std::set<std::size_t> places;
    for (std::size_t i = 0; i < c.count; ++i) {
      places.insert(c.place.SweepOrder(i, c.count));
      EXPECT_EQ(c.place.SweepItem(c.place.SweepOrder(i, c.count), c.count), i)
          << "SweepItem undoes SweepOrder";
    }
    EXPECT_EQ(places.size(), c.count) << "two chunks share a place";
  }
}

TEST(RoomPlace, MembersFirstChunksAreAllDifferent) {
  std::set<std::size_t> firsts;
  for (std::size_t rank = 0; rank < 32; ++rank) firsts.insert(sweep({rank, 32}, 256).front());
  EXPECT_EQ(firsts.size(), 32u);
}

TEST(RoomPlace, RankIsThePlaceAmongSortedIdsWithOrWithoutSelf) {
  struct Case {
    std::vector<std::string> listed;
    std::size_t rank, members;
  };
  // With "a" and "b" listed, "c" is added itself: rank 2 of 3.
  const Case cases[] = {
      {{"c", "a", "m"}, 1, 3}, {{"c", "a", "m", "a"}, 1, 3},  // a name listed twice counts once
      {{"a", "b"}, 2, 3},      {{"z", "y"}, 0, 3},           {{}, 0, 1},
  };
  for (const auto& c : cases) {
    auto place = PlaceInRoom("c", c.listed);
    EXPECT_EQ(place.rank, c.rank);
    EXPECT_EQ(place.members, c.members);
  }
}

}  // namespace
}  // namespace nubix::picker
