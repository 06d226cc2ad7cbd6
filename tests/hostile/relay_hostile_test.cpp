// One table of hostile relay clients against a real relay process: while
// each row's clients misbehave, honest members (the system's own room
// client) join, leave and must still get every member list promptly, and the
// relay keeps running with bounded memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "hostile/hostile_peer.h"
#include "hostile/hostile_room.h"
#include "hostile/wire.h"
#include "runtime/spawn.h"
#include "support/process.h"
#include "support/sanitizer.h"
#include "support/wait_until.h"
#include "tcp/join_rules.h"
#include "tcp/room_client.h"

namespace nubix::testing {
namespace {

using namespace std::chrono_literals;
using hostile::Wire;
using IdSet = std::set<std::string>;

const std::string kRoom = "honest-room";
// The address strangers' crowds and churn come from: the honest members join
// from 127.0.0.1, and what one address may join of a room is a row of its own.
const std::string kStrangerHost = "127.0.0.2";

// How long an honest member waits for a list; then on, a slice of this at a
// time, while lists keep arriving or the relay keeps working.
constexpr std::chrono::milliseconds kListWait = 10s * SANITIZER_SLOWDOWN;

// A member that joins with the system's own room client.
class HonestMember {
 public:
  HonestMember(const std::string& relay, pid_t relayPid, std::string id)
      : id_(std::move(id)), relayPid_(relayPid) {
    tcp::PeerInfo self{id_, "10.77.0.1:4242"};
    auto joined = runtime::BlockOn(tcp::JoinRoom(relay, kRoom, self));
    if (!joined) throw std::runtime_error("join failed: " + joined.error().Message());
    membership_ = std::move(*joined);
  }
  ~HonestMember() { membership_.c->Close(); }

  const std::string& ID() const { return id_; }

  // Waits until the newest list holds `want` (exactly, or at least) and
  // none of `absent`.
  bool WaitForList(const IdSet& want, bool exactly, std::chrono::milliseconds limit = kListWait,
                   const IdSet& absent = {}) {
    Patience relay({relayPid_}, limit);
    auto until = std::chrono::steady_clock::now() + limit;
    int listsBefore = lists_;
    for (;;) {
      bool none = std::none_of(absent.begin(), absent.end(),
                               [&](const std::string& id) { return newest_.count(id); });
      if (matches(want, exactly) && none) return true;
      auto left = until - std::chrono::steady_clock::now();
      if (left <= 0s) {
        bool progress = lists_ > listsBefore;
        if (relay.Expired() || (!relay.Extend() && !progress)) return false;
        listsBefore = lists_;
        until = std::chrono::steady_clock::now() + limit;
        continue;
      }
      auto got = runtime::BlockOn(membership_.peers.TakeFor(left));
      if (auto* list = std::get_if<std::vector<tcp::PeerInfo>>(&got)) {
        newest_.clear();
        for (const auto& p : *list) newest_.insert(p.ID);
        ++lists_;
      } else if (std::holds_alternative<runtime::Closed>(got)) {
        return false;
      }
    }
  }
  const IdSet& Newest() const { return newest_; }
  int Lists() const { return lists_; }

 private:
  bool matches(const IdSet& want, bool exactly) const {
    if (exactly) return newest_ == want;
    return std::includes(newest_.begin(), newest_.end(), want.begin(), want.end());
  }

  std::string id_;
  pid_t relayPid_;
  tcp::RoomMembership membership_;
  IdSet newest_;
  int lists_ = 0;
};

// The frame of a join into `room`.
std::string JoinFrame(const std::string& id, const std::string& room, const std::string& addr) {
  tcp::ControlMessage join;
  join.Type = "join";
  join.Room = room;
  join.Peer = {id, addr};
  std::string body = tcp::EncodeControlMessage(join);
  return hostile::FrameHeader(static_cast<std::uint32_t>(body.size())) + body;
}

std::string printIds(const IdSet& ids) {
  std::string s;
  for (const auto& id : ids) s += (s.empty() ? "" : ",") + (id.size() > 20 ? id.substr(0, 20) + "..." : id);
  return "{" + s + "}";
}

class RelayUnderAttack : public ::testing::Test {
 public:
  void SetUp() override {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // the rows hold thousands of connections
    port_ = FreePort();
    address_ = "127.0.0.1:" + std::to_string(port_);
    relay_ = std::make_unique<Process>(
        std::vector<std::string>{NUBIX_BINARY, "relay", "--port", std::to_string(port_)},
        ProcessOptions{.unset = {"LOGGER"}});
    ASSERT_TRUE(relay_->WaitFor("starting TCP server on")) << relay_->Stderr();
    ASSERT_TRUE(WaitUntilListening(port_)) << relay_->Stderr();
  }
  void TearDown() override {
    Stop();
    ended_ = true;
    for (auto& t : services_) t.join();
    services_.clear();
    raw_.clear();
    relay_.reset();
  }

  // Runs `f` on a thread of its own until Stop, while Stopping() is false.
  void Background(std::function<void()> f) { background_.emplace_back(std::move(f)); }
  void Stop() {
    stop_ = true;
    for (auto& t : background_) t.join();
    background_.clear();
  }
  bool Stopping() const { return stop_.load(); }
  // Runs `f` until the row ends, while Ended() is false.
  void Service(std::function<void()> f) { services_.emplace_back(std::move(f)); }
  bool Ended() const { return ended_.load(); }
  std::atomic<int> cycles_{0};

  // A raw connection with a join for `room`, from the IP address `from` when
  // one is given.
  Wire RawJoin(const std::string& id, const std::string& room = kRoom,
               const std::string& addr = "10.77.9.9:1", const std::string& from = "") {
    auto w = Wire::Dial(address_, 5s, from);
    EXPECT_TRUE(w.has_value()) << w.error().Message();
    EXPECT_TRUE(w->WriteAll(JoinFrame(id, room, addr)));
    return std::move(*w);
  }

  // Sends `bytes` on a connection of its own and expects the relay to close
  // it without a word. Sending may fail: the relay may close it at a header.
  void Refused(const std::string& bytes) {
    auto w = Wire::Dial(address_);
    ASSERT_TRUE(w.has_value()) << w.error().Message();
    (void)w->WriteAll(bytes, 60s);
    auto answer = w->ReadFrame(kListWait);
    ASSERT_FALSE(answer.has_value()) << "the relay answered";
    EXPECT_FALSE(answer.error().Is(ErrorKind::timeout)) << "the relay kept the connection open";
  }

  const std::string& address() const { return address_; }
  Process& relay() { return *relay_; }

  std::vector<Wire> raw_;  // hostile connections held open for the row
  IdSet extra_;            // hostile members expected in the honest room's lists
  std::int64_t boundKiB_ = 256 * 1024;

 private:
  int port_ = 0;
  std::string address_;
  std::unique_ptr<Process> relay_;
  std::atomic<bool> stop_{false}, ended_{false};
  std::vector<std::thread> background_, services_;
};

struct RelayCase {
  std::string name;
  std::function<void(RelayUnderAttack&)> attack;  // sets the row up; may start background clients
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

std::vector<RelayCase> cases() {
  std::vector<RelayCase> all;
  all.push_back({"ConnectionsThatNeverJoin", [](RelayUnderAttack& r) {
                   for (int i = 0; i < 10'000; ++i) {
                     auto w = Wire::Dial(r.address());
                     ASSERT_TRUE(w.has_value()) << "connection " << i << ": " << w.error().Message();
                     r.raw_.push_back(std::move(*w));
                   }
                 }});
  all.push_back({"FirstFramesThatAreNotJoins", [](RelayUnderAttack& r) {
                   const std::string bad[] = {
                       "GET / HTTP/1.1\r\n\r\n",
                       hostile::FrameHeader(0xffffffffu),
                       hostile::FrameHeader(comm::MAX_MESSAGE_SIZE + 1),
                       hostile::FrameHeader(5) + "nope!",
                       hostile::FrameHeader(2) + "{}",
                       hostile::FrameHeader(4) + "null",
                       hostile::FrameHeader(28) + R"({"type":"join","room":"x"} )",
                       hostile::FrameHeader(39) + R"({"type":"peers","peer":{"id":"a","x":1}})",
                       hostile::FrameHeader(3) + std::string(3, '\xff'),
                   };
                   for (int i = 0; i < 1000; ++i) {
                     auto w = Wire::Dial(r.address());
                     ASSERT_TRUE(w.has_value()) << w.error().Message();
                     (void)w->WriteAll(bad[i % std::size(bad)]);
                     r.raw_.push_back(std::move(*w));
                   }
                 }});
  all.push_back({"JoinInsideAHugeFrame", [](RelayUnderAttack& r) {
                   // A valid join padded with an unknown member to the frame limit.
                   std::string body = R"({"type":"join","room":")" + kRoom +
                                      R"(","peer":{"id":"huge-join","addr":"10.77.9.9:1"},"pad":")";
                   body += std::string(comm::MAX_MESSAGE_SIZE - body.size() - 2, 'p') + "\"}";
                   ASSERT_EQ(body.size(), comm::MAX_MESSAGE_SIZE);
                   r.Refused(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE) + body);  // a join is at most 4 KiB
                   // And connections that declare the largest frame and send almost none of it.
                   for (int i = 0; i < 64; ++i) {
                     auto h = Wire::Dial(r.address());
                     ASSERT_TRUE(h.has_value());
                     ASSERT_TRUE(
                         h->WriteAll(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE) + "{\"type\":\"join\""));
                     r.raw_.push_back(std::move(*h));
                   }
                 }});
  // A frame that declares more than a join is refused at its header, the first
  // frame and one after a join alike: strangers sending 60 MiB of a frame
  // that declares the frame limit find the connection closed, and the relay
  // holds none of it (it once read them whole, 1 GiB for 16 of them).
  all.push_back({"FramesThatDeclareTheFrameLimit", [](RelayUnderAttack& r) {
                   const std::string frame =
                       hostile::FrameHeader(comm::MAX_MESSAGE_SIZE) + std::string(60 << 20, 'p');
                   std::vector<Wire> wires(16);
                   for (size_t i = 0; i < wires.size(); ++i) {
                     if (i % 2) {
                       wires[i] = r.RawJoin("frame-limit-" + std::to_string(i), "stranger-room");
                     } else if (auto w = Wire::Dial(r.address())) {
                       wires[i] = std::move(*w);
                     }
                     ASSERT_TRUE(wires[i].Open()) << i;
                   }
                   std::atomic<int> taken{0};
                   std::vector<std::thread> senders;
                   for (auto& w : wires)
                     senders.emplace_back([&] { taken += w.WriteAll(frame, 60s).has_value(); });
                   for (auto& t : senders) t.join();
                   EXPECT_EQ(taken, 0) << "connections that took a whole 60 MiB of a frame";
                   for (auto& w : wires) r.raw_.push_back(std::move(w));
                 }});
  // Joins longer than 4 KiB are refused, so the member lists stay short.
  all.push_back({"JoinWithAHugeAddress", [](RelayUnderAttack& r) {
                   r.Refused(JoinFrame("huge-addr", kRoom, std::string(4 << 20, 'a') + ":1"));
                 }});
  all.push_back({"JoinsWith40MiBAddresses", [](RelayUnderAttack& r) {
                   for (int i = 0; i < 4; ++i) {
                     std::string id = "addr-40mib-" + std::to_string(i);
                     r.Refused(JoinFrame(id, kRoom, std::string(40 << 20, 'a') + ":1"));
                   }
                 }});
  // Addresses that are no host:port, and ids of honest members, are refused;
  // a refused join that then leaves takes no one with it.
  all.push_back({"JoinsWithAddressesThatAreNoHostAndPort", [](RelayUnderAttack& r) {
                   for (const char* addr : {"10.77.9.9", "10.77.9.9:99999", "a b:1", "x:"})
                     r.raw_.push_back(r.RawJoin(std::string("bad-addr-") + addr, kRoom, addr));
                 }});
  // A stranger's 4,095 joins from one address (the honest members join from
  // another) once filled the room and locked every honest member out; a room
  // takes 256 joins from one address and refuses the rest.
  all.push_back({"CrowdFromOneAddress", [](RelayUnderAttack& r) {
                   auto crowd = std::make_shared<std::vector<std::pair<std::string, Wire>>>();
                   for (size_t i = 0; i + 1 < tcp::MAX_ROOM_MEMBERS; ++i) {
                     std::string id = "crowd-" + std::to_string(i);
                     crowd->emplace_back(id, r.RawJoin(id, kRoom, "10.77.9.9:1", kStrangerHost));
                     if (i % 64 == 63)
                       for (auto& member : *crowd) member.second.Drain();
                   }
                   const size_t over = crowd->size() - tcp::MAX_ROOM_JOINS_PER_ADDRESS;
                   size_t refused = 0;
                   Patience relay({r.relay().Pid()}, kListWait);
                   EXPECT_TRUE(relay.Until([&] {
                     refused = 0;
                     for (auto& member : *crowd) refused += !member.second.Drain();
                     return refused >= over;
                   })) << refused
                       << " of the crowd refused";
                   EXPECT_EQ(refused, over);
                   for (auto& [id, w] : *crowd)
                     if (w.Drain()) r.extra_.insert(id);
                   r.Service([&r, crowd] {
                     while (!r.Ended()) {
                       for (auto& member : *crowd) member.second.Drain();
                       std::this_thread::sleep_for(2ms);
                     }
                   });
                 }});
  all.push_back({"TakeoverOfAnHonestMembersId", [](RelayUnderAttack& r) {
                   r.raw_.push_back(r.RawJoin("honest-a"));  // held open
                   r.Background([&r] {
                     for (; !r.Stopping(); ++r.cycles_) {
                       Wire w = r.RawJoin("honest-a");  // joins and leaves at once
                       (void)w.ReadFrame(100ms);
                     }
                   });
                   ASSERT_TRUE(WaitUntil([&r] { return r.cycles_ >= 200; }, 60s)) << r.cycles_;
                 }});
  all.push_back({"RapidJoinAndLeaveChurn", [](RelayUnderAttack& r) {
                   for (int t = 0; t < 16; ++t) {
                     r.Background([&r, t] {
                       for (int i = 0; !r.Stopping(); ++i, ++r.cycles_) {
                         Wire w = r.RawJoin("churn-" + std::to_string(t) + "-" + std::to_string(i), kRoom,
                                            "10.77.9.9:1", kStrangerHost);
                         if (i % 2) (void)w.ReadFrame(1s);  // some leave at once, some after a list
                       }
                     });
                   }
                   // The honest members come and go while the churn goes on.
                   ASSERT_TRUE(WaitUntil([&r] { return r.cycles_ >= 2000; }, 60s)) << r.cycles_;
                 }});
  all.push_back({"MemberThatNeverReads", [](RelayUnderAttack& r) {
                   // Members with long ids make every list about 200 KB;
                   // they read what they get.
                   auto wide = std::make_shared<std::vector<Wire>>();
                   for (int i = 0; i < 50; ++i) {
                     std::string id = "wide-" + std::to_string(i) + std::string(3900, 'w');
                     wide->push_back(r.RawJoin(id, kRoom, "10.77.9.9:" + std::to_string(i)));
                     r.extra_.insert(id);
                   }
                   r.Service([&r, wide] {
                     while (!r.Ended()) {
                       for (auto& w : *wide) w.Drain();
                       std::this_thread::sleep_for(2ms);
                     }
                   });
                   // This one never reads.
                   r.raw_.push_back(r.RawJoin("never-reads"));
                   // Churn makes a new list again and again.
                   r.Background([&r] {
                     for (int i = 0; !r.Stopping(); ++i, ++r.cycles_)
                       Wire w = r.RawJoin("blink-" + std::to_string(i), kRoom, "10.77.9.9:1", kStrangerHost);
                   });
                   ASSERT_TRUE(WaitUntil([&r] { return r.cycles_ >= 200; }, 60s)) << r.cycles_;
                 }});
  return all;
}

class HostileRelayClients : public RelayUnderAttack, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(HostileRelayClients, HonestMembersStillGetEveryList) {
  HonestMember a(address(), relay().Pid(), "honest-a");
  ASSERT_TRUE(a.WaitForList({"honest-a"}, true));
  ASSERT_NO_FATAL_FAILURE(GetParam().attack(*this));

  // Joins and a departure, each seen by every honest member.
  auto b = std::make_unique<HonestMember>(address(), relay().Pid(), "honest-b");
  IdSet both{"honest-a", "honest-b"};
  EXPECT_TRUE(a.WaitForList(both, false)) << printIds(a.Newest());
  EXPECT_TRUE(b->WaitForList(both, false)) << printIds(b->Newest());
  HonestMember c(address(), relay().Pid(), "honest-c");
  IdSet three{"honest-a", "honest-b", "honest-c"};
  EXPECT_TRUE(c.WaitForList(three, false)) << printIds(c.Newest());
  b.reset();
  IdSet left{"honest-a", "honest-c"};
  EXPECT_TRUE(a.WaitForList(left, false, kListWait, {"honest-b"})) << printIds(a.Newest());
  EXPECT_TRUE(c.WaitForList(left, false, kListWait, {"honest-b"})) << printIds(c.Newest());

  // Once the hostile clients stop, the lists settle on the members there are.
  Stop();
  IdSet final = left;
  final.insert(extra_.begin(), extra_.end());
  EXPECT_TRUE(a.WaitForList(final, true, 30s)) << printIds(a.Newest());
  EXPECT_TRUE(c.WaitForList(final, true, 30s)) << printIds(c.Newest());

  EXPECT_FALSE(relay().Wait(0ms).has_value()) << relay().Stderr();
  ExpectMemoryBelow("relay", relay().Pid(), boundKiB_);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileRelayClients, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RelayCase>& i) { return i.param.name; });

}  // namespace
}  // namespace nubix::testing
