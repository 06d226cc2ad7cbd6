// The room client of an extended member against a fake nubix relay: it
// follows the room from a full list and the changes after it, asks for the
// full list where a change does not follow, and learns of a refusal for its
// address before the connection ends.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runtime/spawn.h"
#include "support/loopback.h"
#include "tcp/room_changes.h"
#include "tcp/room_client.h"

namespace nubix::tcp {
namespace {

using namespace std::chrono_literals;

class ExtendedRoomClient : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string address = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    auto joined =
        runtime::BlockOn(JoinRoom(address, "r1", PeerInfo{"self", "10.0.0.1:1"}, std::nullopt,
                                  JoinOptions{.advertise = std::vector<std::string>{"10.0.0.1:1"}}));
    ASSERT_TRUE(joined.has_value()) << joined.error().Message();
    member_ = std::move(*joined);
    relay_ = comm::Comm::New(acceptor_.accept());
    auto join = runtime::BlockOn(relay_->Receive());
    ASSERT_TRUE(join.has_value()) << join.error().Message();
    auto told = DecodeReachJoin(*join);
    ASSERT_TRUE(told && *told) << *join;
    ASSERT_EQ((*told)->Changes, CHANGES_VERSION) << "the join does not say it reads changes";
  }
  void TearDown() override {
    if (member_.c) member_.c->Close();
    if (relay_) relay_->Close();
  }

  void Send(const std::string& body) {
    auto sent = runtime::BlockOn(relay_->Send(body));
    ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  }
  void SendFull(const std::vector<PeerInfo>& peers, std::uint64_t seq) {
    ControlMessage list;
    list.Type = "peers";
    list.Peers = peers;
    Send(EncodeReachPeers(list, {{"self", "203.0.113.1:1", {"10.0.0.1:1"}}}, seq));
  }

  // The ids of the newest list within 10 s.
  std::optional<std::set<std::string>> Take() {
    auto got = runtime::BlockOn(member_.peers.TakeFor(10s));
    auto* list = std::get_if<std::vector<PeerInfo>>(&got);
    if (!list) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& p : *list) ids.insert(p.ID);
    return ids;
  }

  asio::ip::tcp::acceptor acceptor_ = testing::PlainAcceptor();
  RoomMembership member_;
  std::shared_ptr<comm::Comm> relay_;
};

using Ids = std::set<std::string>;

TEST_F(ExtendedRoomClient, FollowsChangesAndAsksForTheFullListAtAGap) {
  SendFull({{"self", "10.0.0.1:1"}, {"a", "a:1"}}, 4);
  EXPECT_EQ(Take(), (Ids{"a", "self"}));
  Send(EncodeRoomChange(
      {.Seq = 5, .Joined = {"b", "b:1"}, .Reach = ReachMember{"b", "203.0.113.2:2", {"b:1"}}}));
  EXPECT_EQ(Take(), (Ids{"a", "b", "self"}));
  auto reach = member_.reach->Get();
  ASSERT_TRUE(reach.has_value());
  EXPECT_EQ(reach->size(), 2u) << "the extended joiner is not told";
  Send(EncodeRoomChange({.Seq = 6, .Left = "a"}));
  EXPECT_EQ(Take(), (Ids{"b", "self"}));

  // Change 7 is missing: the member asks, once, and takes no change until
  // the full list comes.
  Send(EncodeRoomChange({.Seq = 8, .Joined = {"c", "c:1"}}));
  Send(EncodeRoomChange({.Seq = 9, .Joined = {"d", "d:1"}}));
  auto ask = runtime::BlockOn(relay_->Receive());
  ASSERT_TRUE(ask.has_value()) << ask.error().Message();
  EXPECT_EQ(*ask, EncodeListAsk());
  SendFull({{"self", "10.0.0.1:1"}, {"b", "b:1"}, {"c", "c:1"}, {"d", "d:1"}}, 9);
  EXPECT_EQ(Take(), (Ids{"b", "c", "d", "self"}));
  // A departure of an id the member does not hold makes it ask again.
  Send(EncodeRoomChange({.Seq = 10, .Left = "z"}));
  ask = runtime::BlockOn(relay_->Receive());
  ASSERT_TRUE(ask.has_value()) << ask.error().Message();
  EXPECT_EQ(*ask, EncodeListAsk());
  relay_->Close();
  EXPECT_EQ(Take(), std::nullopt) << "a list after the one asked for";
  EXPECT_FALSE(member_.refused->load());
}

TEST_F(ExtendedRoomClient, LearnsOfARefusalForItsAddress) {
  Send(EncodeRefusal(REFUSED_FOR_ADDRESS));
  relay_->Close();
  EXPECT_EQ(Take(), std::nullopt);
  EXPECT_TRUE(member_.refused->load());
}

}  // namespace
}  // namespace nubix::tcp
