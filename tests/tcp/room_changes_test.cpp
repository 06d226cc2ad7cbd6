// The messages of the room's changes: their form, what a plain decoder makes
// of them, and what their decoder takes and refuses.
#include "tcp/room_changes.h"

#include <gtest/gtest.h>

namespace nubix::tcp {
namespace {

TEST(RoomChanges, FormsAndRoundTrips) {
  RoomChange plainJoin{.Seq = 18, .Joined = {"a", "10.0.0.1:1"}};
  RoomChange extendedJoin{.Seq = 19,
                          .Joined = {"b", "10.0.0.2:2"},
                          .Reach = ReachMember{"b", "203.0.113.7:41234", {"10.0.0.2:2", "[2001:db8::2]:2"}}};
  RoomChange departure{.Seq = 20, .Left = "a"};
  struct Case {
    std::string body;
    std::string want;
    ReachNotice notice;
  };
  const Case cases[] = {
      {EncodeRoomChange(plainJoin),
       R"({"type":"nubixChange","nubixReach":{"version":1,"seq":18,"join":{"id":"a","addr":"10.0.0.1:1"}}})",
       {std::string(CHANGE_TYPE), plainJoin, ""}},
      {EncodeRoomChange(extendedJoin),
       R"({"type":"nubixChange","nubixReach":{"version":1,"seq":19,"join":{"id":"b","addr":"10.0.0.2:2",)"
       R"("seen":"203.0.113.7:41234","addrs":["10.0.0.2:2","[2001:db8::2]:2"]}}})",
       {std::string(CHANGE_TYPE), extendedJoin, ""}},
      {EncodeRoomChange(departure),
       R"({"type":"nubixChange","nubixReach":{"version":1,"seq":20,"leave":"a"}})",
       {std::string(CHANGE_TYPE), departure, ""}},
      {EncodeListAsk(),
       R"({"type":"nubixList","nubixReach":{"version":1}})",
       {std::string(LIST_ASK_TYPE), {}, ""}},
      {EncodeRefusal(REFUSED_FOR_ADDRESS),
       R"({"type":"nubixRefused","nubixReach":{"version":1,"reason":"address"}})",
       {std::string(REFUSED_TYPE), {}, "address"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.body, c.want);
    auto back = DecodeReachNotice(c.body);
    ASSERT_TRUE(back && *back) << c.body;
    EXPECT_EQ(**back, c.notice) << c.body;
    // A plain member reads a message of another type, which it ignores.
    auto plain = DecodeControlMessage(c.body);
    ASSERT_TRUE(plain.has_value()) << c.body;
    EXPECT_EQ(plain->Type, c.notice.Type);
    EXPECT_TRUE(plain->Peers.empty());
  }
}

TEST(RoomChanges, Decoding) {
  struct Case {
    std::string reach;  // the object under nubixReach
    std::string type = "nubixChange";
    bool error = false;
    bool taken = false;
  };
  const Case cases[] = {
      {R"({"version":1,"seq":1,"leave":"a"})", "nubixChange", false, true},
      {R"({"VERSION":1,"Seq":1,"LEAVE":"a"})", "nubixChange", false, true},  // any letter case
      {R"({"version":1,"seq":1,"leave":"a","extra":[1]})", "nubixChange", false, true},
      {R"({"version":2,"seq":1,"leave":"a"})"},                    // another version
      {R"({"version":1,"leave":"a"})"},                            // not numbered
      {R"({"version":1,"seq":0,"leave":"a"})"},                    // numbers start at 1
      {R"({"version":1,"seq":-1,"leave":"a"})"},                   //
      {R"({"version":1,"seq":1})"},                                // neither a join nor a departure
      {R"({"version":1,"seq":1,"leave":""})"},                     // a departure of nobody
      {R"({"version":1,"seq":1,"join":{"addr":"a:1"}})"},          // a join without an id
      {R"({"version":1,"seq":1,"leave":"a","join":{"id":"b"}})"},  // both
      {R"({"version":1,"seq":1,"leave":"a"})", "peers"},           // another type
      {R"({"version":1,"seq":1,"leave":"a"})", "NUBIXCHANGE"},     // type values match exactly
      {R"({"version":1,"seq":"1","leave":"a"})", "nubixChange", true},
      {R"({"version":1,"seq":1,"leave":7})", "nubixChange", true},
      {R"({"version":1,"seq":1,"join":{"id":"b","addrs":"x:1"}})", "nubixChange", true},
      {R"([])", "nubixChange", true},
      {R"({"version":1})", "nubixList", false, true},
      {R"({"version":1,"reason":"address"})", "nubixRefused", false, true},
      {R"({"version":2,"reason":"address"})", "nubixRefused"},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"type":")" + c.type + R"(","nubixReach":)" + c.reach + "}";
    auto got = DecodeReachNotice(body);
    EXPECT_EQ(!got, c.error) << body;
    if (got) {
      EXPECT_EQ(got->has_value(), c.taken) << body;
    }
  }
  // Of a joiner, an observed address that is no host:port and advertised
  // ones that are none are dropped; so is anything past the fourth.
  auto odd = DecodeReachNotice(
      R"({"type":"nubixChange","nubixReach":{"version":1,"seq":3,"join":{"id":"c","addr":"x:1","seen":"x",)"
      R"("addrs":["a:1","no port","b:2","c:3","d:4","e:5"]}}})");
  ASSERT_TRUE(odd && *odd);
  EXPECT_EQ((*odd)->Change.Reach, (ReachMember{"c", "", {"a:1", "b:2", "c:3", "d:4"}}));
}

}  // namespace
}  // namespace nubix::tcp
