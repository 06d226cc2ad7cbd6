// The relay server in this process, where its send time limit can be short:
// a member that never reads holds up nobody and is cut off after the limit.
// (The room protocol itself is tested against the real binary in e2e.)

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <deque>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/spawn.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "tcp/room_client.h"
#include "tcp/server.h"
#include "tcp/server_state.h"

namespace nubix::tcp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LogCapture;

std::set<std::string> idsOf(const std::vector<PeerInfo>& list) {
  std::set<std::string> ids;
  for (const auto& p : list) ids.insert(p.ID);
  return ids;
}

// Takes lists until one has exactly `ids`; false when the membership ends
// first, or none did within 60 s.
bool WaitForMembers(const RoomMembership& m, const std::set<std::string>& ids) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    auto got = runtime::BlockOn(m.peers.TakeFor(until - std::chrono::steady_clock::now()));
    auto* list = std::get_if<std::vector<PeerInfo>>(&got);
    if (!list) return false;
    if (idsOf(*list) == ids) return true;
  }
  return false;
}

// A relay on [::1] with the given send time limit, stopped by closing its
// listener.
class InProcessRelay : public ::testing::Test {
 protected:
  void Start(std::chrono::steady_clock::duration sendTimeLimit) {
    relay_->host = "::1";
    relay_->fullListPeriod = fullListPeriod_;
    relay_->port = std::to_string(testing::FreePort());
    relay_->sendTimeLimit = sendTimeLimit;
    done_ = asio::co_spawn(runtime::NewStrand(), relay_->start(), asio::use_future);
    address_ = "[::1]:" + relay_->port;
    // The self-check's connection accepted: the relay listens.
    ASSERT_TRUE(log_.WaitFor(" connected\n")) << log_.Text();
  }

  void TearDown() override {
    for (auto& m : members_) m.c->Close();
    if (nonReader_.is_open()) nonReader_.close();
    relay_->stopper.closeServer();
    ASSERT_EQ(done_.wait_for(10s), std::future_status::ready);
    auto result = done_.get();
    EXPECT_TRUE(result.has_value()) << result.error().Message();
  }

  const RoomMembership& Join(const std::string& id) {
    auto joined = runtime::BlockOn(JoinRoom(address_, "big", PeerInfo{id, "[::1]:1"}));
    if (!joined) throw std::runtime_error("join failed: " + joined.error().Message());
    return members_.emplace_back(std::move(*joined));
  }

  // A member with a small receive buffer that sends its join and never reads.
  void JoinNonReader() {
    nonReader_.open(asio::ip::tcp::v6());
    nonReader_.set_option(asio::socket_base::receive_buffer_size(4096));
    nonReader_.connect(
        {asio::ip::address_v6::loopback(), static_cast<unsigned short>(std::stoi(relay_->port))});
    std::string body = EncodeControlMessage({"join", "big", {"nonreader", "[::1]:2"}, {}});
    std::uint32_t n = static_cast<std::uint32_t>(body.size());
    char length[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 24)};
    std::string frame = "vexo" + std::string(length, 4) + body;
    asio::write(nonReader_, asio::buffer(frame));
  }

  // Members whose ids come near the join limit, so that each list grows by
  // about 4 KB: the lists sent to the non-reader (about 10 MB for 70 of them)
  // outgrow both socket buffers together, so a send to it cannot finish.
  std::set<std::string> JoinWide(int count) {
    std::set<std::string> ids;
    for (int i = 0; i < count; ++i) {
      std::string id = "wide-" + std::to_string(i) + std::string(3900, 'w');
      Join(id);
      ids.insert(id);
    }
    return ids;
  }

  LogCapture log_;
  // A list per change, unless a test paces them: the rows of a member that
  // never reads need the volume of every list.
  std::chrono::steady_clock::duration fullListPeriod_ = 0s;
  std::shared_ptr<server> relay_ = std::make_shared<server>();
  std::future<Result<void>> done_;
  std::string address_;
  std::deque<RoomMembership> members_;  // references stay valid as it grows
  asio::ip::tcp::socket nonReader_{runtime::Executor()};
};

TEST_F(InProcessRelay, AMemberThatNeverReadsHoldsUpNoOtherMember) {
  Start(std::chrono::hours(1));
  const auto& first = Join("first");
  ASSERT_TRUE(WaitForMembers(first, {"first"}));
  JoinNonReader();
  ASSERT_TRUE(WaitForMembers(first, {"first", "nonreader"}));
  std::set<std::string> all = JoinWide(70);
  for (const char* id : {"j1", "j2", "j3"}) Join(id);
  all.insert({"first", "nonreader", "j1", "j2", "j3"});
  EXPECT_TRUE(WaitForMembers(first, all));
  EXPECT_TRUE(WaitForMembers(members_.back(), all));
  EXPECT_THAT(log_.Text(), ::testing::Not(HasSubstr("peer nonreader left")));
}

TEST_F(InProcessRelay, AMemberThatNeverReadsIsCutOffAfterTheSendLimit) {
  // Long enough for the members that do read to take their lists of up to
  // 300 KB while 70 of them decode each list at once under a sanitizer on two
  // cores (2 s was not); the non-reader's send never ends.
  Start(15s);
  const auto& first = Join("first");
  ASSERT_TRUE(WaitForMembers(first, {"first"}));
  JoinNonReader();
  // The list naming the non-reader may already have given way to the next
  // one when a busy machine lets the test look: wait for the relay's word.
  ASSERT_TRUE(log_.WaitFor("peer nonreader joining room big", 30s)) << log_.Text();
  std::set<std::string> rest = JoinWide(70);
  rest.insert("first");
  ASSERT_TRUE(WaitForMembers(first, rest)) << log_.Text();
  EXPECT_THAT(log_.Text(), HasSubstr("peer nonreader left room big: use of closed network connection\n"));

  // What the relay had sent arrives, then the end of the stream.
  std::error_code ec;
  std::vector<char> buf(1 << 20);
  while (!ec) nonReader_.read_some(asio::buffer(buf), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

// A full room refuses a further member until one leaves; other rooms are not
// affected.
TEST_F(InProcessRelay, AFullRoomRefusesFurtherMembers) {
  relay_->roomCap = 3;
  Start(std::chrono::hours(1));
  for (const char* id : {"a", "b", "c"}) Join(id);
  ASSERT_TRUE(WaitForMembers(members_.back(), {"a", "b", "c"}));
  const auto& refused = Join("d");
  EXPECT_TRUE(log_.WaitFor("refused join of peer d to room big: the room holds 3 members\n")) << log_.Text();
  EXPECT_FALSE(WaitForMembers(refused, {"a", "b", "c", "d"}));  // closed without a list
  members_.front().c->Close();
  ASSERT_TRUE(WaitForMembers(members_[1], {"b", "c"}));
  const auto& later = Join("e");
  EXPECT_TRUE(WaitForMembers(later, {"b", "c", "e"}));
  auto other = runtime::BlockOn(JoinRoom(address_, "other", PeerInfo{"f", ""}));
  ASSERT_TRUE(other);
  EXPECT_TRUE(WaitForMembers(*other, {"f"}));
  other->c->Close();
}

TEST(RelayPort, OutsideTheRangeIsRefusedBeforeListening) {
  LogCapture log;
  for (const char* port : {"65536", "70000", "-1", "", "90x", "+80", "99999999999999999999"}) {
    auto result = tcp::Run("debug", "", port);
    ASSERT_FALSE(result.has_value()) << port;
    EXPECT_EQ(result.error().Message(),
              fmt::format("invalid port \"{}\": must be a number from 0 to 65535", port));
  }
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("starting TCP server")));
}

}  // namespace
}  // namespace nubix::tcp
