// A member's copy of its room: which changes it takes after a full list, and
// when it asks for the full list instead.
#include "tcp/followed_room.h"

#include <gtest/gtest.h>

#include <set>

namespace nubix::tcp {
namespace {

using taken = followedRoom::taken;

RoomChange joins(std::uint64_t seq, const std::string& id) { return {.Seq = seq, .Joined = {id, id + ":1"}}; }
RoomChange leaves(std::uint64_t seq, const std::string& id) { return {.Seq = seq, .Left = id}; }

std::set<std::string> ids(const followedRoom& room) {
  std::set<std::string> out;
  for (const auto& p : room.Peers()) out.insert(p.ID);
  return out;
}

// After a full list of {a, b} that holds the changes up to 5.
struct Case {
  std::string name;
  std::vector<RoomChange> changes;
  std::vector<taken> want;
  std::set<std::string> members;
};

TEST(FollowedRoom, TakesChangesInTheirOrderAndAsksWhereOneDoesNotFollow) {
  const Case cases[] = {
      {"the next ones", {joins(6, "c"), leaves(7, "a")}, {taken::applied, taken::applied}, {"b", "c"}},
      {"one it holds",
       {joins(6, "c"), joins(6, "c"), joins(5, "d")},
       {taken::applied, taken::ignored, taken::ignored},
       {"a", "b", "c"}},
      {"a gap, once",
       {joins(7, "c"), joins(8, "d"), leaves(6, "a")},
       {taken::askFull, taken::ignored, taken::ignored},
       {"a", "b"}},
      {"an unknown id leaves", {leaves(6, "z"), joins(7, "c")}, {taken::askFull, taken::ignored}, {"a", "b"}},
      {"a held id joins", {joins(6, "a")}, {taken::askFull}, {"a", "b"}},
      {"one that left leaves", {leaves(6, "a"), leaves(7, "a")}, {taken::applied, taken::askFull}, {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    followedRoom room;
    room.Full({{"a", "a:1"}, {"b", "b:1"}}, ReachList{{}, 5});
    for (size_t i = 0; i < c.changes.size(); ++i) EXPECT_EQ(room.Change(c.changes[i]), c.want[i]) << i;
    EXPECT_EQ(ids(room), c.members);
  }
}

TEST(FollowedRoom, AFullListEndsTheWaitAndSetsTheNumber) {
  followedRoom room;
  EXPECT_EQ(room.Change(joins(1, "a")), taken::ignored) << "no list yet";
  room.Full({{"a", "a:1"}}, ReachList{{}, 1});
  EXPECT_EQ(room.Change(joins(3, "c")), taken::askFull);
  room.Full({{"a", "a:1"}, {"b", "b:1"}, {"c", "c:1"}}, ReachList{{}, 3});
  EXPECT_EQ(room.Change(leaves(4, "b")), taken::applied);
  EXPECT_EQ(ids(room), (std::set<std::string>{"a", "c"}));
  // A list without a number (a relay that sends no changes) takes none.
  room.Full({{"a", "a:1"}}, ReachList{{}, std::nullopt});
  EXPECT_EQ(room.Change(joins(5, "d")), taken::ignored);
}

TEST(FollowedRoom, KeepsWhatTheRelayToldOfExtendedMembers) {
  followedRoom room;
  room.Full({{"a", "a:1"}, {"b", "b:1"}}, std::nullopt);
  EXPECT_EQ(room.Reach(), std::nullopt) << "a plain relay tells nothing";
  const ReachMember a{"a", "203.0.113.1:1", {"a:1"}}, c{"c", "203.0.113.3:3", {}};
  // An entry for an id the list does not hold is not kept.
  room.Full({{"a", "a:1"}, {"b", "b:1"}}, ReachList{{a, {"x", "203.0.113.9:9", {}}}, 2});
  EXPECT_EQ(room.Reach(), (std::vector<ReachMember>{a}));
  EXPECT_EQ(room.Change({.Seq = 3, .Joined = {"c", "c:1"}, .Reach = c}), taken::applied);
  EXPECT_EQ(room.Reach(), (std::vector<ReachMember>{a, c}));
  EXPECT_EQ(room.Change(leaves(4, "a")), taken::applied);
  EXPECT_EQ(room.Reach(), (std::vector<ReachMember>{c}));
  EXPECT_EQ(room.Peers(), (std::vector<PeerInfo>{{"b", "b:1"}, {"c", "c:1"}}));
}

}  // namespace
}  // namespace nubix::tcp
