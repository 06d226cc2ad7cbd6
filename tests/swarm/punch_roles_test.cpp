// Which of two links of an extended pair stays, and where a punch dials.
#include <gtest/gtest.h>

#include <algorithm>

#include "swarm/pair_choice.h"
#include "swarm/reach_addresses.h"

namespace nubix::swarm {
namespace {

TEST(PairChoice, TheLinkWhoseInitiatorHasTheLowerIdStays) {
  struct Case {
    bool selfLower, newSelf, oldSelf;
    pairChoice want;
  };
  const Case cases[] = {
      {true, true, false, pairChoice::closeOld},  // mine (lower) beats theirs
      {true, false, true, pairChoice::closeNew},
      {false, true, false, pairChoice::closeNew},  // theirs (lower) beats mine
      {false, false, true, pairChoice::closeOld},
      {true, true, true, pairChoice::closeNew},  // both mine: I close the newer
      {false, true, true, pairChoice::closeNew},
      {true, false, false, pairChoice::keepBoth},  // both theirs: they choose
      {false, false, false, pairChoice::keepBoth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.selfLower << c.newSelf << c.oldSelf);
    EXPECT_EQ(ChoosePairLink(c.selfLower, c.newSelf, c.oldSelf), c.want);
    // The other side, seeing the same two links, makes the same choice or leaves it to this one.
    auto other = ChoosePairLink(!c.selfLower, !c.newSelf, !c.oldSelf);
    if (c.want != pairChoice::keepBoth && other != pairChoice::keepBoth) {
      EXPECT_EQ(other, c.want);
    }
    if (c.want == pairChoice::keepBoth) {
      EXPECT_NE(other, pairChoice::keepBoth);
    }
  }
}

// A link not through the relay's forwarder stays before one through it,
// whichever came first and whoever initiated; both sides choose alike.
TEST(PairChoice, ALinkNotForwardedStaysBeforeAForwardedOne) {
  for (bool selfLower : {false, true}) {
    for (bool newSelf : {false, true}) {
      for (bool oldSelf : {false, true}) {
        SCOPED_TRACE(::testing::Message() << selfLower << newSelf << oldSelf);
        EXPECT_EQ(ChoosePairLink(selfLower, newSelf, oldSelf, true, false), pairChoice::closeNew);
        EXPECT_EQ(ChoosePairLink(selfLower, newSelf, oldSelf, false, true), pairChoice::closeOld);
        EXPECT_EQ(ChoosePairLink(!selfLower, !newSelf, !oldSelf, false, true), pairChoice::closeOld);
        EXPECT_EQ(ChoosePairLink(selfLower, newSelf, oldSelf, true, true),
                  ChoosePairLink(selfLower, newSelf, oldSelf));
      }
    }
  }
}

TEST(PunchTargets, OnlyWhatTheListNames) {
  const tcp::PeerInfo member{"m1", "192.168.1.5:4000"};
  struct Case {
    std::string name;
    std::optional<std::vector<tcp::ReachMember>> reach;
    std::optional<std::vector<std::string>> want;
  };
  const Case cases[] = {
      {"a plain relay", std::nullopt, std::nullopt},
      {"not told of", std::vector<tcp::ReachMember>{{"m2", "203.0.113.9:1", {}}}, std::nullopt},
      {"observed and IPv6 only",
       std::vector<tcp::ReachMember>{
           {"m1",
            "203.0.113.7:4000",
            {"192.168.1.5:4000", "[2001:db8::5]:4000", "host.example:4000", "10.0.0.9:1"}}},
       std::vector<std::string>{"203.0.113.7:4000", "[2001:db8::5]:4000"}},
      {"nothing observed", std::vector<tcp::ReachMember>{{"m1", "", {"[2001:db8::5]:4000"}}},
       std::vector<std::string>{"[2001:db8::5]:4000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = punchTargets(member, c.reach);
    EXPECT_EQ(got, c.want);
    if (!got) continue;
    auto dialled = reachAddresses(member, c.reach);
    for (const auto& t : *got) EXPECT_NE(std::find(dialled.begin(), dialled.end(), t), dialled.end()) << t;
  }
}

}  // namespace
}  // namespace nubix::swarm
