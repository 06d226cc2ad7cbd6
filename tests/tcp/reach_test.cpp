// The relay extension's messages: what a plain decoder makes of them, what
// the extension's decoders take and refuse.
#include "tcp/reach.h"

#include <gtest/gtest.h>

namespace nubix::tcp {
namespace {

ControlMessage plainJoin() {
  ControlMessage join;
  join.Type = "join";
  join.Room = "r1";
  join.Peer = {"0123456789abcdef", "10.0.0.1:9009"};
  return join;
}

TEST(Reach, JoinIsThePlainJoinWithOneKeyMore) {
  const std::string plain = EncodeControlMessage(plainJoin());
  const std::string body = EncodeReachJoin(plainJoin(), {"10.0.0.1:9009", "[2001:db8::1]:9009"});
  EXPECT_EQ(body,
            plain.substr(0, plain.size() - 1) +
                R"(,"nubixReach":{"version":1,"addrs":["10.0.0.1:9009","[2001:db8::1]:9009"],"changes":1}})");
  auto asPlain = DecodeControlMessage(body);
  ASSERT_TRUE(asPlain.has_value());
  EXPECT_EQ(*asPlain, plainJoin());
  // A member never sends more than four.
  auto capped = DecodeReachJoin(EncodeReachJoin(plainJoin(), {"a:1", "b:2", "c:3", "d:4", "e:5"}));
  ASSERT_TRUE(capped && *capped);
  EXPECT_EQ(**capped, (ReachJoin{{"a:1", "b:2", "c:3", "d:4"}, CHANGES_VERSION}));
}

TEST(Reach, JoinDecoding) {
  const std::string head = R"({"type":"join","room":"r","peer":{"id":"a","addr":""})";
  struct Case {
    std::string tail;  // after the plain members
    bool error;
    std::optional<ReachJoin> told;
  };
  const Case cases[] = {
      {"}", false, std::nullopt},                                                // a plain member
      {R"(,"nubixReach":{"version":2,"addrs":["a:1"]}})", false, std::nullopt},  // another version
      {R"(,"nubixReach":{"version":1}})", false, ReachJoin{}},
      {R"(,"NUBIXREACH":{"version":1,"addrs":["a:1"]}})", false, ReachJoin{{"a:1"}}},
      {R"(,"nubixReach":{"version":1,"addrs":["a:1","","no port","a:99999","[::1]:2"," x:1"]}})", false,
       ReachJoin{{"a:1", "[::1]:2"}}},
      {R"(,"nubixReach":{"version":1,"addrs":["a:1","b:2","c:3","d:4","e:5","f:6"]}})", false,
       ReachJoin{{"a:1", "b:2", "c:3", "d:4"}}},
      // Changes of the version this side reads, of a later one (not read), none.
      {R"(,"nubixReach":{"version":1,"addrs":["a:1"],"changes":1}})", false, ReachJoin{{"a:1"}, 1}},
      {R"(,"nubixReach":{"version":1,"changes":2}})", false, ReachJoin{}},
      {R"(,"nubixReach":{"version":1,"changes":null}})", false, ReachJoin{}},
      {R"(,"nubixReach":{"version":1,"changes":"1"}})", true, std::nullopt},
      {R"(,"nubixReach":{"version":1,"addrs":"a:1"}})", true, std::nullopt},
      {R"(,"nubixReach":{"version":1,"addrs":[1]}})", true, std::nullopt},
      {R"(,"nubixReach":[]})", true, std::nullopt},
      {R"(,"nubixReach":null})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = DecodeReachJoin(head + c.tail);
    EXPECT_EQ(!got, c.error) << c.tail;
    if (got) {
      EXPECT_EQ(*got, c.told) << c.tail;
    }
  }
}

TEST(Reach, PeersRoundTripAndPlainReading) {
  ControlMessage peers;
  peers.Type = "peers";
  peers.Peers = {{"a", "10.0.0.1:1"}, {"b", ":2"}};
  const std::vector<ReachMember> members{{"a", "203.0.113.7:41234", {"10.0.0.1:1", "[2001:db8::7]:1"}}};
  for (auto seq : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{17}}) {
    const std::string body = EncodeReachPeers(peers, members, seq);
    auto back = DecodeReachPeers(body);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, (ReachList{members, seq}));
    auto asPlain = DecodeControlMessage(body);
    ASSERT_TRUE(asPlain.has_value());
    EXPECT_EQ(*asPlain, peers);
  }
  auto fromPlain = DecodeReachPeers(EncodeControlMessage(peers));
  ASSERT_TRUE(fromPlain.has_value());
  EXPECT_FALSE(fromPlain->has_value()) << "a plain relay's list tells nothing";
  // An entry without an id is dropped; an observed address that is no
  // host:port is dropped from its entry.
  auto odd = DecodeReachPeers(
      R"({"type":"peers","nubixReach":{"version":1,"members":[{"seen":"1.2.3.4:5"},{"id":"c","seen":"x"}]}})");
  ASSERT_TRUE(odd && *odd);
  EXPECT_EQ(**odd, (ReachList{{{"c", "", {}}}, std::nullopt}));
  auto negative = DecodeReachPeers(R"({"type":"peers","nubixReach":{"version":1,"seq":-3}})");
  ASSERT_TRUE(negative && *negative);
  EXPECT_EQ((*negative)->Seq, std::nullopt);
}

}  // namespace
}  // namespace nubix::tcp
