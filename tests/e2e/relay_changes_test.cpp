// A room of extended and plain members at a real relay, through joins and
// departures: the extended members follow it from one full list and the
// numbered changes after it, the plain ones get whole lists in the plain
// encoding, byte for byte, at most a few a second, and all end with the same
// member set.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "runtime/spawn.h"
#include "support/process.h"
#include "tcp/followed_room.h"
#include "tcp/room_changes.h"
#include "tcp/room_client.h"

namespace nubix::testing {
namespace {

using namespace std::chrono_literals;
using Ids = std::set<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kRoom = "mixed-room";

// A connection to the relay that sends a join and keeps every frame the
// relay sends, with when it came.
class RawMember {
 public:
  RawMember(const std::string& relay, const std::string& id, bool extended) {
    auto c = runtime::BlockOn(comm::NewConnection(relay));
    if (!c) throw std::runtime_error(c.error().Message());
    conn_ = *c;
    tcp::ControlMessage join{"join", kRoom, {id, "10.77.1.1:1"}, {}};
    const std::string body =
        extended ? tcp::EncodeReachJoin(join, {"10.77.1.1:1"}) : tcp::EncodeControlMessage(join);
    joined_ = Clock::now();
    if (!runtime::BlockOn(conn_->Send(body))) throw std::runtime_error("join not sent");
    reader_ = std::thread([this] {
      for (;;) {
        auto frame = runtime::BlockOn(conn_->Receive());
        std::lock_guard lock(mu_);
        if (!frame) break;
        frames_.emplace_back(Clock::now(), std::move(*frame));
        changed_.notify_all();
      }
    });
  }
  ~RawMember() {
    conn_->Close();
    reader_.join();
  }

  // Waits until `done` holds for the frames so far.
  bool WaitFor(const std::function<bool(const std::deque<std::pair<Clock::time_point, std::string>>&)>& done,
               std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return done(frames_); });
  }
  std::deque<std::pair<Clock::time_point, std::string>> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  Clock::time_point Joined() const { return joined_; }

 private:
  std::shared_ptr<comm::Comm> conn_;
  Clock::time_point joined_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::pair<Clock::time_point, std::string>> frames_;
};

Ids idsOf(const std::vector<tcp::PeerInfo>& list) {
  Ids ids;
  for (const auto& p : list) ids.insert(p.ID);
  return ids;
}

// The ids of a plain list body.
std::optional<Ids> plainList(const std::string& body) {
  auto m = tcp::DecodeControlMessage(body);
  if (!m || m->Type != "peers") return std::nullopt;
  return idsOf(m->Peers);
}

TEST(RelayChanges, ExtendedAndPlainMembersEndWithTheSameRoom) {
  const int port = FreePort();
  const std::string relay = "127.0.0.1:" + std::to_string(port);
  Process relayProcess({NUBIX_BINARY, "relay", "--port", std::to_string(port)},
                       ProcessOptions{.unset = {"LOGGER"}});
  ASSERT_TRUE(relayProcess.WaitFor("starting TCP server on")) << relayProcess.Stderr();
  ASSERT_TRUE(WaitUntilListening(port)) << relayProcess.Stderr();

  RawMember plain(relay, "plain-observer", false), witness(relay, "witness", true);
  auto extended =
      runtime::BlockOn(tcp::JoinRoom(relay, kRoom, {"extended-observer", "10.77.1.2:2"}, std::nullopt,
                                     tcp::JoinOptions{.advertise = std::vector<std::string>{"10.77.1.2:2"}}));
  ASSERT_TRUE(extended) << extended.error().Message();
  Ids want{"plain-observer", "witness", "extended-observer"};
  // Forty members join, every second one extended, and half of them leave.
  std::vector<tcp::RoomMembership> churn;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "member-" + std::to_string(i);
    tcp::JoinOptions options;
    if (i % 2 == 0) options.advertise = std::vector<std::string>{"10.77.2.1:" + std::to_string(i + 1)};
    auto joined = runtime::BlockOn(tcp::JoinRoom(relay, kRoom, {id, "10.77.2.1:1"}, std::nullopt, options));
    ASSERT_TRUE(joined) << joined.error().Message();
    churn.push_back(std::move(*joined));
    want.insert(id);
  }
  for (int i = 0; i < 40; i += 2) {
    churn[static_cast<size_t>(i)].c->Close();
    want.erase("member-" + std::to_string(i));
  }

  // The system's room client of an extended member ends with the room.
  Ids seen;
  for (auto until = Clock::now() + 30s; seen != want && Clock::now() < until;) {
    auto got = runtime::BlockOn(extended->peers.TakeFor(until - Clock::now()));
    if (auto* list = std::get_if<std::vector<tcp::PeerInfo>>(&got)) seen = idsOf(*list);
  }
  EXPECT_EQ(seen, want);

  // So does the plain member, from lists in the plain encoding only.
  EXPECT_TRUE(plain.WaitFor([&](const auto& frames) {
    return !frames.empty() && plainList(frames.back().second) == want;
  })) << "the plain member's newest list is not the room";
  const auto plainFrames = plain.Frames();
  size_t plainBytes = 0;
  for (const auto& [at, body] : plainFrames) {
    plainBytes += body.size();
    auto m = tcp::DecodeControlMessage(body);
    ASSERT_TRUE(m.has_value()) << body;
    EXPECT_EQ(m->Type, "peers") << body;
    EXPECT_EQ(body, tcp::EncodeControlMessage(*m)) << "not the plain encoding";
  }
  // Four lists a second at most on average (four at once after a quiet
  // spell), against 60 changes.
  const auto spell = plainFrames.back().first - plain.Joined();
  EXPECT_LE(plainFrames.size(), static_cast<size_t>(spell / 250ms) + 4)
      << plainFrames.size() << " lists in "
      << std::chrono::duration_cast<std::chrono::milliseconds>(spell).count() << " ms";

  // The extended witness got one full list and then numbered changes only,
  // which, taken in their order, make the same room.
  EXPECT_TRUE(witness.WaitFor([&](const auto& frames) {
    tcp::followedRoom room;
    for (const auto& [at, body] : frames) {
      auto m = tcp::DecodeControlMessage(body);
      if (!m) return false;
      if (m->Type == "peers") {
        auto list = tcp::DecodeReachPeers(body);
        if (!list || !*list) return false;
        room.Full(m->Peers, *list);
      } else if (auto n = tcp::DecodeReachNotice(body); n && *n && (*n)->Type == tcp::CHANGE_TYPE) {
        if (room.Change((*n)->Change) != tcp::followedRoom::taken::applied) return false;
      }
    }
    return idsOf(room.Peers()) == want;
  })) << "the changes do not make the room";
  const auto witnessFrames = witness.Frames();
  ASSERT_FALSE(witnessFrames.empty());
  ASSERT_EQ(tcp::DecodeControlMessage(witnessFrames.front().second)->Type, "peers");
  auto first = tcp::DecodeReachPeers(witnessFrames.front().second);
  ASSERT_TRUE(first && *first && (*first)->Seq) << witnessFrames.front().second;
  std::uint64_t next = *(*first)->Seq + 1;
  size_t changeBytes = 0;
  for (size_t i = 1; i < witnessFrames.size(); ++i) {
    const auto& body = witnessFrames[i].second;
    auto n = tcp::DecodeReachNotice(body);
    ASSERT_TRUE(n && *n && (*n)->Type == tcp::CHANGE_TYPE) << "frame " << i << " is no change: " << body;
    EXPECT_EQ((*n)->Change.Seq, next++);
    changeBytes += body.size();
  }
  std::printf("plain member: %zu lists, %zu bytes; extended member: %zu changes, %zu bytes\n",
              plainFrames.size(), plainBytes, witnessFrames.size() - 1, changeBytes);
  extended->c->Close();
  for (auto& m : churn) m.c->Close();
}

}  // namespace
}  // namespace nubix::testing
