#include "swarm/peer_tally.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace nubix::swarm {
namespace {

// One link of a run: whom it is known by, and what it carried.
struct link {
  std::string member;
  bool announced;
  bool served, helped;
};

// The run's links, all counted; the tally's figures while they are up.
struct counts {
  int linked, served, helped;
  bool operator==(const counts&) const = default;
};

counts tally(const std::vector<link>& links, std::deque<peerMark>& marks, PeerTally& t) {
  for (const auto& l : links) {
    auto& mark = marks.emplace_back();
    t.Linked(mark, l.member, l.announced);
    if (l.served) t.Served(mark);
    if (l.helped) t.Helped(mark);
  }
  return {t.LinkedNow(), t.Served(), t.Helped()};
}

TEST(PeerTally, CountsMembersNotLinks) {
  struct Case {
    const char* what;
    std::vector<link> links;
    counts want;
  } cases[] = {
      {"a nubix peer over both links", {{"m1", true, true, true}, {"m1", true, true, false}}, {1, 1, 1}},
      {"two nubix receivers", {{"m1", true, true, false}, {"m2", true, true, false}}, {2, 2, 0}},
      {"a plain peer: dialled and accepted",
       {{"p1", false, true, true}, {"", false, true, false}},
       {1, 1, 1}},
      {"two plain peers, each both ways",
       {{"p1", false, true, false},
        {"", false, true, false},
        {"p2", false, true, false},
        {"", false, false, false}},
       {2, 2, 0}},
      {"a plain peer that only dialled this one", {{"", false, true, false}}, {1, 1, 0}},
      {"a mixed room",
       {{"m1", true, true, false},
        {"m1", true, true, false},
        {"p1", false, true, false},
        {"", false, true, false}},
       {2, 2, 0}},
      {"a peer that carried nothing", {{"m1", true, false, false}}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    PeerTally t;
    std::deque<peerMark> marks;
    EXPECT_EQ(tally(c.links, marks, t), c.want) << c.what;
  }
}

// Over the run: a receiver that has gone still counts as served, and the one
// after it too, though never two were linked at once.
TEST(PeerTally, ServedCountsEveryMemberOfTheRun) {
  PeerTally t;
  std::deque<peerMark> marks;
  for (const char* member : {"m1", "m2", "m1"}) {
    auto& mark = marks.emplace_back();
    t.Linked(mark, member, true);
    t.Served(mark);
    t.Served(mark);
    t.Unlinked(mark);
    t.Unlinked(mark);
  }
  EXPECT_EQ(t.LinkedNow(), 0);
  EXPECT_EQ(t.Served(), 2);
  // A link not yet known (its first message not in) counts for nothing.
  peerMark early;
  t.Served(early);
  EXPECT_EQ(t.Served(), 2);
}

// Peers linked through the relay's forwarder: now, those whose every link
// is forwarded (a punched link beside it makes it a peer like any other);
// over the run, every member that was ever so linked.
TEST(PeerTally, CountsForwardedPeers) {
  PeerTally t;
  std::deque<peerMark> marks;
  auto link = [&](const char* member, bool forwarded) -> peerMark& {
    auto& mark = marks.emplace_back();
    mark.forwarded = forwarded;
    t.Linked(mark, member, true);
    return mark;
  };
  auto& m1 = link("m1", true);
  link("m2", false);
  EXPECT_EQ(t.LinkedNow(), 2);
  EXPECT_EQ(t.ForwardedNow(), 1);
  auto& punched = link("m1", false);
  EXPECT_EQ(t.ForwardedNow(), 0);
  t.Unlinked(m1);
  t.Unlinked(punched);
  EXPECT_EQ(t.ForwardedNow(), 0);
  EXPECT_EQ(t.LinkedNow(), 1);
  link("m3", true);
  EXPECT_EQ(t.ForwardedNow(), 1);
  EXPECT_EQ(t.ForwardedInRun(), 2);
}

}  // namespace
}  // namespace nubix::swarm
