// The room client against a fake relay on loopback: the join it sends, which
// frames become member lists, and how the list channel ends.

#include "tcp/room_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/spawn.h"
#include "support/log_capture.h"
#include "support/loopback.h"

namespace nubix::tcp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LogCapture;

using List = std::vector<PeerInfo>;

// The address is empty on purpose: the join has to carry it as "addr":"" and not drop the key.
const PeerInfo kSelf{"0123456789abcdef", ""};

// One member joined to a relay that the test plays by hand.
class RoomClient : public ::testing::Test {
 protected:
  // JoinRoom can finish before accept is called because the kernel completes the connection in the
  // listen queue and buffers the join until the relay side reads it. Reading that frame here
  // leaves the stream empty for the tests that follow.
  void SetUp() override {
    std::string address = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    auto joined = runtime::BlockOn(JoinRoom(address, "r1", kSelf));
    ASSERT_TRUE(joined.has_value()) << joined.error().Message();
    member_ = std::move(*joined);
    relay_ = comm::Comm::New(acceptor_.accept());
    auto join = runtime::BlockOn(relay_->Receive());
    ASSERT_TRUE(join.has_value()) << join.error().Message();
    firstFrame_ = *join;
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, so either pointer may still be
    // null. After tests that closed a side themselves this is a second Close, which has to be
    // harmless.
    if (member_.c) member_.c->Close();
    if (relay_) relay_->Close();
  }

  void Send(const std::string& body) {
    auto sent = runtime::BlockOn(relay_->Send(body));
    ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  }

  // The relay ends the connection; returns once the reader has seen it.
  void CloseRelay() {
    // Frames arrive in order, so once the end of the connection is logged, the reader has dealt
    // with everything sent before it. Tests that call this before Take therefore see a settled
    // channel and do not race the reader.
    relay_->Close();
    ASSERT_TRUE(log_.WaitFor("relay connection closed: ")) << log_.Text();
  }

  // Gives the next list, or nullopt once the channel has ended. A timeout also returns nullopt but
  // records a failure first, so a test expecting the end cannot pass merely because nothing came.
  std::optional<List> Take() {
    auto got = runtime::BlockOn(member_.peers.TakeFor(10s));
    if (std::holds_alternative<runtime::TimedOut>(got)) ADD_FAILURE() << "no list and no end within 10 s";
    if (auto* list = std::get_if<List>(&got)) return *list;
    return std::nullopt;
  }

  // Declared first, so it captures the log from SetUp onwards and is destroyed after the
  // connections that write to it.
  LogCapture log_;
  asio::ip::tcp::acceptor acceptor_ = testing::PlainAcceptor();
  RoomMembership member_;
  std::shared_ptr<comm::Comm> relay_;
  std::string firstFrame_;
};

TEST_F(RoomClient, SendsOneJoinWithAnEmptyAddressKept) {
  EXPECT_EQ(firstFrame_, R"({"type":"join","room":"r1","peer":{"id":"0123456789abcdef","addr":""}})");
}

struct Delivered {
  const char* name;
  std::string body;
  List want;
};

// GoogleTest finds this overload by argument lookup and prints the short name in its output
// instead of the raw bytes of the struct.
void PrintTo(const Delivered& d, std::ostream* os) { *os << d.name; }

class RoomClientDelivers : public RoomClient, public ::testing::WithParamInterface<Delivered> {};

// An empty list is still a delivery: for a message without peers, Take has to return an optional
// holding an empty vector, which differs from the nullopt that marks the end.
TEST_P(RoomClientDelivers, TheListOfAPeersMessage) {
  Send(GetParam().body);
  CloseRelay();
  EXPECT_EQ(Take(), GetParam().want);
  EXPECT_EQ(Take(), std::nullopt);
}

// The last argument turns each name into part of the test's name, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tcp, RoomClientDelivers,
    ::testing::Values(
        Delivered{
            "worked_example",
            R"({"type":"peers","peer":{"id":"","addr":""},"peers":[{"id":"0123456789abcdef","addr":"10.0.0.1:9009"}]})",
            {{"0123456789abcdef", "10.0.0.1:9009"}}},
        Delivered{"without_peers_member", R"({"type":"peers","peer":{"id":"","addr":""}})", {}},
        Delivered{"null_peers", R"({"type":"peers","peers":null})", {}},
        Delivered{"member_names_in_any_case",
                  R"({"TYPE":"peers","PEERS":[{"ID":"a","ADDR":"b"}],"Other":1})",
                  {{"a", "b"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Ignored {
  const char* name;
  std::string body;
};

void PrintTo(const Ignored& i, std::ostream* os) { *os << i.name; }

class RoomClientIgnores : public RoomClient, public ::testing::WithParamInterface<Ignored> {};

// The ignored frame comes before a list (so the reader must go on past it) and
// after it (so it must not replace the list waiting in the channel).
TEST_P(RoomClientIgnores, AFrameThatIsNoPeersMessage) {
  // The ignored bodies name peer "x" where they name one, so a frame wrongly taken for a list
  // would show up as a result other than this one.
  const List wanted{{"a", "1"}};
  Send(GetParam().body);
  Send(R"({"type":"peers","peers":[{"id":"a","addr":"1"}]})");
  Send(GetParam().body);
  CloseRelay();
  EXPECT_EQ(Take(), wanted);
  EXPECT_EQ(Take(), std::nullopt);
}

// Keys may be in any letter case, but the type value must be exactly "peers": "PEERS" and "peers "
// with a space are both ignored. A join is ignored even though it carries a well-formed peers
// array.
INSTANTIATE_TEST_SUITE_P(
    Tcp, RoomClientIgnores,
    ::testing::Values(Ignored{"not_json", "peers, please"}, Ignored{"empty_body", ""},
                      Ignored{"text_after_the_object", R"({"type":"peers","peers":[{"id":"x"}]} {})"},
                      Ignored{"peers_of_the_wrong_type", R"({"type":"peers","peers":{"id":"x"}})"},
                      Ignored{"join",
                              R"({"type":"join","room":"r1","peer":{"id":"x"},"peers":[{"id":"x"}]})"},
                      Ignored{"type_in_capitals", R"({"type":"PEERS","peers":[{"id":"x"}]})"},
                      Ignored{"type_longer", R"({"type":"peers ","peers":[{"id":"x"}]})"},
                      Ignored{"no_type", R"({"peers":[{"id":"x"}]})"}, Ignored{"null", "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second list replaces the first while nobody is taking, so one Take yields a and b and the
// next one finds the end. Closing the relay before the first Take makes sure both frames have been
// read.
TEST_F(RoomClient, OnlyTheNewestOfListsNotYetTakenIsDelivered) {
  Send(R"({"type":"peers","peers":[{"id":"a","addr":"1"}]})");
  Send(R"({"type":"peers","peers":[{"id":"a","addr":"1"},{"id":"b","addr":"2"}]})");
  CloseRelay();
  EXPECT_EQ(Take(), (List{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(Take(), std::nullopt);
}

TEST_F(RoomClient, RelayClosingEndsTheChannelWithTheReason) {
  Send(R"({"type":"peers","peers":[{"id":"a","addr":"1"}]})");
  EXPECT_EQ(Take(), (List{{"a", "1"}}));
  CloseRelay();
  EXPECT_EQ(Take(), std::nullopt);
  EXPECT_THAT(log_.Text(), HasSubstr(": relay connection closed: EOF\n"));
}

// Here the member's own side closes, so the logged reason differs from the EOF of a relay that
// hangs up. The log is read without waiting, which relies on the reason being written before the
// channel ends.
TEST_F(RoomClient, ClosingTheConnectionEndsTheChannel) {
  member_.c->Close();
  EXPECT_EQ(Take(), std::nullopt);
  EXPECT_THAT(log_.Text(), HasSubstr(": relay connection closed: use of closed network connection\n"));
}

TEST(JoinRoomFailure, UnreachableRelayGivesTheDialError) {
  LogCapture log;
  std::uint16_t port;
  {
    // Binding picks a free port, and leaving the block closes the acceptor again, so the dial
    // below goes to a port with no listener.
    auto closed = testing::PlainAcceptor();
    port = closed.local_endpoint().port();
  }
  auto joined = runtime::BlockOn(JoinRoom("127.0.0.1:" + std::to_string(port), "r1", kSelf, 2s));
  ASSERT_FALSE(joined.has_value());
  EXPECT_THAT(joined.error().Message(), ::testing::StartsWith("comm.NewConnection failed: "));
  EXPECT_THAT(log.Text(), HasSubstr("dialing to 127.0.0.1:" + std::to_string(port) + " with timelimit 2s\n"));
}

}  // namespace
}  // namespace nubix::tcp
