// The relay as a process (`nubix --debug relay`), driven by raw members that
// speak the control protocol over plain sockets: rejected joins, who is told
// what and when, ids reused, the start and self-check lines, bad ports, and a
// member that never reads.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "tcp/control_message.h"
#include "tcp/reach.h"

namespace nubix::testing {
namespace {

using tcp::ControlMessage;
using tcp::PeerInfo;
using ::testing::HasSubstr;
using ::testing::Not;
using List = std::vector<PeerInfo>;

// `nubix --debug relay --port P` plus extra arguments and `env` ("NAME=value")
// in its environment, started through `launcher` (the path of a command that
// runs the rest of its arguments) if there is one, and waited for until its
// self-check has passed.
class RelayProcess {
 public:
  explicit RelayProcess(std::vector<std::string> extra = {}, std::vector<std::string> launcher = {},
                        std::vector<std::string> env = {})
      : port_(FreePort()) {
    std::vector<std::string> argv = std::move(launcher);
    for (std::string arg : {NUBIX_BINARY, "--debug", "relay", "--port"}) argv.push_back(arg);
    argv.push_back(std::to_string(port_));
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<Process>(argv, ProcessOptions{.env = std::move(env), .unset = {"LOGGER"}});
  }
  bool Started() { return process_->WaitFor("started TCP server on "); }
  int Port() const { return port_; }
  Process& Proc() { return *process_; }
  std::string Log() const { return process_->Stderr(); }
  // Waits until the log holds `line` (the text after the source position).
  bool WaitForLine(const std::string& line) { return process_->WaitFor(": " + line + "\n"); }

 private:
  int port_;
  std::unique_ptr<Process> process_;
};

std::string Frame(const std::string& body) {
  auto n = static_cast<std::uint32_t>(body.size());
  char length[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 24)};
  return "vexo" + std::string(length, 4) + body;
}

std::string JoinBody(const std::string& room, const std::string& id, const std::string& addr) {
  ControlMessage join;
  join.Type = "join";
  join.Room = room;
  join.Peer = {id, addr};
  return tcp::EncodeControlMessage(join);
}

// A list as a set of "id=addr" texts; long addresses shown by their length.
std::set<std::string> Entries(const List& list) {
  std::set<std::string> out;
  for (const auto& p : list)
    out.insert(p.ID + "=" + (p.Addr.size() > 64 ? "<" + std::to_string(p.Addr.size()) + " bytes>" : p.Addr));
  return out;
}

// One connection to the relay. A reader thread keeps every frame the relay
// sends, in order, until the connection ends.
class RawMember {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::string from;       // the address to connect from; empty: the system's choice
    int receiveBuffer = 0;  // SO_RCVBUF before connecting; 0 leaves the default
    bool read = true;       // false: never read what the relay sends
  };

  RawMember(int port, Options options) {
    bool v6 = options.host.find(':') != std::string::npos;
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (options.receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    auto [to, size] = socketAddress(v6, options.host, port);
    if (!options.from.empty()) {
      auto [from, fromSize] = socketAddress(v6, options.from, 0);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&from), fromSize) != 0)
        ADD_FAILURE() << "bind " << options.from << ": " << std::strerror(errno);
    }
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), size) == 0;
    if (connected_ && options.read) reader_ = std::thread([this] { readFrames(); });
  }
  explicit RawMember(int port) : RawMember(port, Options{}) {}

  ~RawMember() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }

  bool Connected() const { return connected_; }
  // The port this connection comes from.
  int LocalPort() const {
    sockaddr_storage at{};
    socklen_t size = sizeof at;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
  }

  void SendRaw(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) {
        ADD_FAILURE() << "send failed: " << std::strerror(errno);
        return;
      }
      at += static_cast<size_t>(n);
    }
  }
  void Join(const std::string& room, const std::string& id, const std::string& addr = "") {
    SendRaw(Frame(JoinBody(room, id, addr)));
  }
  // Ends this side's sending: the relay sees the member leave, and closes.
  void Leave() { ::shutdown(fd_, SHUT_WR); }

  // The body of frame number `index` (from 0), once it has arrived.
  std::optional<std::string> Body(size_t index, std::chrono::milliseconds deadline = 20s) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, deadline, [&] { return bodies_.size() > index || ended_; });
    if (bodies_.size() > index) return bodies_[index];
    return std::nullopt;
  }
  // The member list of frame number `index`.
  std::optional<List> ListAt(size_t index) {
    auto body = Body(index);
    if (!body) return std::nullopt;
    auto m = tcp::DecodeControlMessage(*body);
    EXPECT_TRUE(m.has_value()) << "not a control message: " << body->substr(0, 200);
    if (!m) return std::nullopt;
    EXPECT_EQ(m->Type, "peers");
    return m->Peers;
  }
  // Waits for a list with exactly the entries of `want`, looking at every
  // frame from the first on (lists that the relay replaced by a newer one
  // before sending them never arrive).
  bool Sees(const List& want) {
    for (size_t i = 0;; ++i) {
      auto list = ListAt(i);
      if (!list) return false;
      if (Entries(*list) == Entries(want)) return true;
    }
  }
  // Waits until the relay has closed the connection; the frames it sent.
  std::optional<size_t> FramesUntilEnd(std::chrono::milliseconds deadline = 20s) {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, deadline, [&] { return ended_; })) return std::nullopt;
    return bodies_.size();
  }

 private:
  static std::pair<sockaddr_storage, socklen_t> socketAddress(bool v6, const std::string& host, int port) {
    sockaddr_storage at{};
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&at);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<std::uint16_t>(port));
      inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
      return {at, sizeof *a};
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&at);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    return {at, sizeof *a};
  }
  bool readExactly(char* into, size_t n) {
    for (size_t at = 0; at < n;) {
      ssize_t got = ::recv(fd_, into + at, n - at, 0);
      if (got <= 0) return false;
      at += static_cast<size_t>(got);
    }
    return true;
  }
  void readFrames() {
    for (;;) {
      char header[8];
      std::string body;
      bool ok = readExactly(header, 8) && std::string_view(header, 4) == "vexo";
      if (ok) {
        std::uint32_t n = 0;
        for (int i = 7; i >= 4; --i) n = (n << 8) | static_cast<unsigned char>(header[i]);
        body.resize(n);
        ok = readExactly(body.data(), n);
      }
      std::lock_guard lock(mu_);
      if (!ok) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      bodies_.push_back(std::move(body));
      changed_.notify_all();
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> bodies_;
  bool ended_ = false;
};

class Relay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(relay_.Started()) << relay_.Log(); }
  std::unique_ptr<RawMember> Member() { return std::make_unique<RawMember>(relay_.Port()); }
  // A member that has joined and received the list of its own join.
  std::unique_ptr<RawMember> Joined(const std::string& room, const std::string& id, const std::string& addr,
                                    const List& wantFirst) {
    auto m = Member();
    m->Join(room, id, addr);
    auto first = m->ListAt(0);
    EXPECT_TRUE(first.has_value()) << id << " got no list\n" << relay_.Log();
    if (first) {
      EXPECT_EQ(Entries(*first), Entries(wantFirst)) << id;
    }
    return m;
  }

  RelayProcess relay_;
};

// ---- rejected first frames ----

struct Rejected {
  const char* name;
  std::string bytes;  // what the connection sends first
  std::string line;   // the relay's debug line for it
};

void PrintTo(const Rejected& r, std::ostream* os) { *os << r.name; }

class RelayRejects : public Relay, public ::testing::WithParamInterface<Rejected> {};

TEST_P(RelayRejects, AFirstFrameThatIsNoValidJoin) {
  auto bad = Member();
  bad->SendRaw(GetParam().bytes);
  EXPECT_EQ(bad->FramesUntilEnd(), 0u) << "the relay should close the connection without a word";
  EXPECT_TRUE(relay_.WaitForLine(GetParam().line)) << relay_.Log();

  // The room the frame named has not changed: a member joining it is alone.
  auto alone = Joined("r", "m", "10.0.0.1:1", {{"m", "10.0.0.1:1"}});
}

std::string decodeError(const std::string& body) { return tcp::DecodeControlMessage(body).error().Message(); }

INSTANTIATE_TEST_SUITE_P(
    E2e, RelayRejects,
    ::testing::Values(
        Rejected{"peers_message",
                 Frame(R"({"type":"peers","room":"r","peer":{"id":"x","addr":"a"},"peers":[{"id":"x"}]})"),
                 "bad join message: <nil>"},
        Rejected{"empty_room", Frame(JoinBody("", "x", "a")), "bad join message: <nil>"},
        Rejected{"empty_id", Frame(JoinBody("r", "", "a")), "bad join message: <nil>"},
        Rejected{"type_in_capitals", Frame(R"({"type":"JOIN","room":"r","peer":{"id":"x","addr":"a"}})"),
                 "bad join message: <nil>"},
        Rejected{"null", Frame("null"), "bad join message: <nil>"},
        Rejected{"not_json", Frame("join r x"), "bad join message: " + decodeError("join r x")},
        Rejected{"room_of_the_wrong_type", Frame(R"({"type":"join","room":7,"peer":{"id":"x"}})"),
                 "bad join message: " + decodeError(R"({"type":"join","room":7,"peer":{"id":"x"}})")},
        Rejected{"no_frame", "GET / HTTP/1.1\r\n\r\n", "initial bytes are not magic: 47455420"},
        Rejected{"join_over_4_KiB", Frame(JoinBody("r", std::string(5000, 'x'), ":1")),
                 "message too large: " + std::to_string(JoinBody("r", std::string(5000, 'x'), ":1").size()) +
                     " > 4096"},
        // Refused at the header: the relay waits for none of the body.
        Rejected{"header_over_4_KiB", Frame(std::string(4097, 'x')).substr(0, 8),
                 "message too large: 4097 > 4096"},
        Rejected{"address_without_port", Frame(JoinBody("r", "x", "10.0.0.1")),
                 "bad join message: address 10.0.0.1: missing port in address"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- announcements ----

TEST_F(Relay, ASecondMemberMakesBothReceiveAListOfTwo) {
  auto a = Joined("r", "a", "10.0.0.1:1", {{"a", "10.0.0.1:1"}});
  EXPECT_EQ(a->Body(0),
            R"({"type":"peers","peer":{"id":"","addr":""},"peers":[{"id":"a","addr":"10.0.0.1:1"}]})");
  auto b = Joined("r", "b", "10.0.0.2:2", {{"a", "10.0.0.1:1"}, {"b", "10.0.0.2:2"}});
  auto second = a->ListAt(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(Entries(*second), Entries({{"a", "10.0.0.1:1"}, {"b", "10.0.0.2:2"}}));
  EXPECT_TRUE(relay_.WaitForLine("peer b joining room r"));

  b->Leave();
  EXPECT_TRUE(relay_.WaitForLine("peer b left room r: EOF")) << relay_.Log();
  auto third = a->ListAt(2);
  ASSERT_TRUE(third);
  EXPECT_EQ(Entries(*third), Entries({{"a", "10.0.0.1:1"}}));
}

TEST_F(Relay, TheLastMemberLeavingRemovesTheRoom) {
  auto a = Joined("r", "a", ":1", {{"a", ":1"}});
  a->Leave();
  EXPECT_EQ(a->FramesUntilEnd(), 1u);
  EXPECT_TRUE(relay_.WaitForLine("peer a left room r: EOF")) << relay_.Log();
  auto c = Joined("r", "c", ":3", {{"c", ":3"}});
}

TEST_F(Relay, AnEmptyAddressIsAcceptedAndAnnouncedEmpty) {
  auto a = Joined("r", "a", "", {{"a", ""}});
  EXPECT_EQ(a->Body(0), R"({"type":"peers","peer":{"id":"","addr":""},"peers":[{"id":"a","addr":""}]})");
}

TEST_F(Relay, ASecondJoinOnOneConnectionIsIgnored) {
  auto a = Joined("r", "a", ":1", {{"a", ":1"}});
  a->Join("r2", "a2", ":9");
  a->Join("r", "a3", ":8");
  auto b = Joined("r", "b", ":2", {{"a", ":1"}, {"b", ":2"}});
  auto second = a->ListAt(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(Entries(*second), Entries({{"a", ":1"}, {"b", ":2"}}));
  auto other = Joined("r2", "d", ":4", {{"d", ":4"}});
  EXPECT_THAT(relay_.Log(), Not(HasSubstr("peer a2 joining")));
}

TEST_F(Relay, TheSameIdInTwoRoomsGivesTwoEntries) {
  auto one = Joined("r1", "x", ":1", {{"x", ":1"}});
  auto two = Joined("r2", "x", ":2", {{"x", ":2"}});
  auto c = Joined("r1", "c", ":3", {{"x", ":1"}, {"c", ":3"}});
  two->Leave();
  EXPECT_TRUE(relay_.WaitForLine("peer x left room r2: EOF")) << relay_.Log();
  auto d = Joined("r1", "d", ":4", {{"x", ":1"}, {"c", ":3"}, {"d", ":4"}});
  auto e = Joined("r2", "e", ":5", {{"e", ":5"}});
}

// Two connections join under one id: the id stays with the connection that
// holds it. The later join is refused and its connection closed, the holder
// stays listed, and once the holder has left the id is free again.
TEST_F(Relay, AnIdHeldInTheRoomCannotBeTakenOver) {
  auto holder = Joined("r", "x", ":1", {{"x", ":1"}});
  auto y = Joined("r", "y", ":2", {{"x", ":1"}, {"y", ":2"}});
  auto taker = Member();
  taker->Join("r", "x", ":3");
  EXPECT_EQ(taker->FramesUntilEnd(), 0u);
  EXPECT_TRUE(relay_.WaitForLine("refused join of peer x to room r: id x is held by another connection"))
      << relay_.Log();
  auto z = Joined("r", "z", ":4", {{"x", ":1"}, {"y", ":2"}, {"z", ":4"}});
  // The holder's own copy of z's list may still be on its way.
  ASSERT_TRUE(holder->Sees({{"x", ":1"}, {"y", ":2"}, {"z", ":4"}}));
  holder->Leave();
  EXPECT_TRUE(y->Sees({{"y", ":2"}, {"z", ":4"}}));
  auto again = Joined("r", "x", ":5", {{"x", ":5"}, {"y", ":2"}, {"z", ":4"}});
  // No list the holder was sent named the refused taker (y's list may have
  // been replaced by z's before it went out, so there are two or three).
  auto frames = holder->FramesUntilEnd();
  ASSERT_TRUE(frames);
  for (size_t i = 0; i < *frames; ++i) {
    auto list = holder->ListAt(i);
    ASSERT_TRUE(list);
    for (const auto& peer : *list) EXPECT_NE(peer.Addr, ":3");
  }
}

// ---- frame sizes and the join's time limit ----

// A join may take the whole 4 KiB; later frames up to that size are read and
// dropped, and one that declares more ends the member's connection at its
// header: it leaves the room.
TEST_F(Relay, AFrameLongerThanAJoinEndsAJoinedMembersConnection) {
  const std::string wide = std::string(4096 - JoinBody("r", "", ":1").size(), 'w');
  ASSERT_EQ(JoinBody("r", wide, ":1").size(), 4096u);
  auto a = Joined("r", wide, ":1", {{wide, ":1"}});
  auto b = Joined("r", "b", ":2", {{wide, ":1"}, {"b", ":2"}});
  a->SendRaw(Frame(std::string(4096, 'x')));
  a->SendRaw(Frame(std::string(4097, 'x')).substr(0, 8));
  EXPECT_TRUE(relay_.WaitForLine("peer " + wide + " left room r: message too large: 4097 > 4096"))
      << relay_.Log();
  EXPECT_TRUE(a->FramesUntilEnd().has_value());
  EXPECT_TRUE(b->Sees({{"b", ":2"}}));
}

// A connection that has not sent its join 10 s after it was accepted is
// closed, whether it said nothing or began a frame; a member that joined
// stays.
TEST_F(Relay, AConnectionWithoutAJoinIsClosedAfter10Seconds) {
  auto before = std::chrono::steady_clock::now();
  auto silent = Member();
  auto partial = Member();
  partial->SendRaw(Frame(JoinBody("r", "p", ":1")).substr(0, 20));
  auto joined = Joined("r", "j", ":2", {{"j", ":2"}});
  EXPECT_EQ(silent->FramesUntilEnd(40s), 0u);
  EXPECT_EQ(partial->FramesUntilEnd(40s), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 10s);
  auto later = Joined("r", "l", ":3", {{"j", ":2"}, {"l", ":3"}});
  EXPECT_TRUE(joined->Sees({{"j", ":2"}, {"l", ":3"}}));
}

// ---- a member that never reads ----

// Members with ids near the join limit make each list about 4 KB longer, so
// the lists for the non-reader (about 5 MB for 50 of them) outgrow both socket
// buffers together and the relay's send to it cannot finish; everyone else is
// still told every change, long before the relay cuts the non-reader off (10 s
// after that send began).
TEST_F(Relay, AMemberThatNeverReadsHoldsUpNoOtherMember) {
  auto first = Joined("big", "first", ":1", {{"first", ":1"}});
  RawMember nonReader(relay_.Port(), {.receiveBuffer = 4096, .read = false});
  nonReader.Join("big", "nonreader", ":2");
  List all{{"first", ":1"}, {"nonreader", ":2"}};
  ASSERT_TRUE(first->Sees(all));
  std::vector<std::unique_ptr<RawMember>> others;
  for (int i = 0; i < 50; ++i) {
    std::string id = "wide-" + std::to_string(i) + std::string(3900, 'w');
    all.push_back({id, ":3"});
    others.push_back(Joined("big", id, ":3", all));
  }
  EXPECT_TRUE(first->Sees(all));
  EXPECT_THAT(relay_.Log(), Not(HasSubstr("peer nonreader left")));
}

// ---- start-up ----

struct Start {
  const char* name;
  std::vector<std::string> host;                    // the --host arguments
  std::string shown;                                // the host part of the start line
  std::vector<std::pair<std::string, bool>> dials;  // loopback addresses, and whether members get in
};

void PrintTo(const Start& s, std::ostream* os) { *os << s.name; }

class RelayStart : public ::testing::TestWithParam<Start> {};

TEST_P(RelayStart, ListensWhereTheStartLineSaysAndChecksItself) {
  RelayProcess relay(GetParam().host);
  ASSERT_TRUE(relay.Started()) << relay.Log();
  const std::string address = GetParam().shown + ":" + std::to_string(relay.Port());
  EXPECT_TRUE(relay.Proc().WaitFor("starting TCP server on " + address + "\n"));
  // The self-check: its dial, its arrival and its connection ending before a frame.
  EXPECT_TRUE(relay.WaitForLine("started TCP server on " + address)) << relay.Log();
  EXPECT_TRUE(relay.Proc().WaitFor(" connected\n")) << relay.Log();
  EXPECT_THAT(relay.Log(), ::testing::ContainsRegex(": client [][0-9a-f.:]+:[0-9]+ connected\n"));
  EXPECT_TRUE(relay.WaitForLine("EOF")) << relay.Log();

  for (const auto& [host, accepts] : GetParam().dials) {
    RawMember m(relay.Port(), {.host = host});
    ASSERT_EQ(m.Connected(), accepts) << host;
    if (!accepts) continue;
    m.Join(host, host, "");  // a room of its own: the member before may not have left yet
    auto list = m.ListAt(0);
    ASSERT_TRUE(list) << host;
    EXPECT_EQ(Entries(*list), Entries({{host, ""}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    E2e, RelayStart,
    ::testing::Values(
        Start{"every_interface", {}, "", {{"127.0.0.1", true}, {"127.0.0.10", true}, {"::1", true}}},
        Start{"ipv4_loopback_only",
              {"--host", "127.0.0.1"},
              "127.0.0.1",
              {{"127.0.0.1", true}, {"127.0.0.10", false}, {"::1", false}}},
        Start{"other_ipv4_loopback_address_stays",
              {"--host", "127.0.0.10"},
              "127.0.0.10",
              {{"127.0.0.10", true}, {"127.0.0.1", false}, {"::1", false}}},
        Start{"ipv6_loopback", {"--host", "::1"}, "[::1]", {{"::1", true}, {"127.0.0.1", false}}},
        Start{"name_resolved_to_ipv4",
              {"--host", "localhost"},
              "127.0.0.1",
              {{"127.0.0.1", true}, {"127.0.0.10", false}, {"::1", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- running out of file handles ----

// Connections that say nothing take every file handle the relay may open:
// it pauses accepting and goes on running; once they close it accepts again,
// serves the join that waited meanwhile and later ones.
TEST(RelayFileHandles, RunningOutPausesAcceptingUntilHandlesAreFree) {
  constexpr int kLimit = 256;  // the relay's own handles (a few per pool thread) fit in it
  RelayProcess relay({}, {"/usr/bin/prlimit", "--nofile=" + std::to_string(kLimit), "--"});
  ASSERT_TRUE(relay.Started()) << relay.Log();
  std::vector<std::unique_ptr<RawMember>> idle;
  for (int i = 0; i < kLimit + 50; ++i) {
    idle.push_back(std::make_unique<RawMember>(relay.Port(), RawMember::Options{.read = false}));
    ASSERT_TRUE(idle.back()->Connected()) << i;
  }
  ASSERT_TRUE(relay.WaitForLine("accepting connection: Too many open files")) << relay.Log();
  RawMember waiting(relay.Port());
  waiting.Join("r", "waiting", ":1");
  EXPECT_FALSE(relay.Proc().Wait(0ms).has_value()) << relay.Log();

  idle.clear();
  EXPECT_TRUE(waiting.Sees({{"waiting", ":1"}})) << relay.Log();
  RawMember late(relay.Port());
  late.Join("r", "late", ":2");
  EXPECT_TRUE(late.Sees({{"waiting", ":1"}, {"late", ":2"}})) << relay.Log();
  EXPECT_FALSE(relay.Proc().Wait(0ms).has_value()) << relay.Log();
}

// ---- joins of one room from one source ----

// With NUBIX_RELAY_ROOM_JOINS_PER_ADDRESS=2 a room takes two joins from one
// IPv4 address or one IPv6 /64 and refuses a third, as it refuses other
// joins; other sources and other rooms count apart, and a member that leaves
// frees its source's place.
TEST(RelayJoinsPerAddress, ARoomTakesTheSetNumberOfJoinsFromOneSource) {
  for (const char* local : {"2001:db8:1::1", "2001:db8:1::2", "2001:db8:2::1"}) {
    auto added =
        RunProcess({"/usr/sbin/ip", "address", "add", std::string(local) + "/128", "dev", "lo", "nodad"});
    ASSERT_EQ(added.status, 0) << added.err;
  }
  RelayProcess relay({}, {}, {"NUBIX_RELAY_ROOM_JOINS_PER_ADDRESS=2"});
  ASSERT_TRUE(relay.Started()) << relay.Log();
  struct Join {
    const char* from;  // also the address the relay is dialled at
    const char* room;
    const char* id;
    const char* refusal;  // the room's count in the refusal line, or nothing
  };
  const Join joins[] = {
      {"127.0.0.1", "r", "a", nullptr},
      {"127.0.0.1", "r", "b", nullptr},
      {"127.0.0.1", "r", "c", "2 members from 127.0.0.1"},
      {"127.0.0.2", "r", "d", nullptr},
      {"127.0.0.1", "other", "e", nullptr},
      {"2001:db8:1::1", "r", "f", nullptr},
      {"2001:db8:1::2", "r", "g", nullptr},
      {"2001:db8:1::1", "r", "h", "2 members from 2001:db8:1::/64"},
      {"2001:db8:2::1", "r", "i", nullptr},
  };
  std::vector<std::unique_ptr<RawMember>> held;
  for (const Join& j : joins) {
    auto m = std::make_unique<RawMember>(relay.Port(), RawMember::Options{.host = j.from, .from = j.from});
    ASSERT_TRUE(m->Connected()) << j.id;
    m->Join(j.room, j.id, ":1");
    if (j.refusal) {
      EXPECT_EQ(m->FramesUntilEnd(), 0u) << j.id;
      EXPECT_TRUE(relay.WaitForLine(
          fmt::format("refused join of peer {} to room {}: the room holds {}", j.id, j.room, j.refusal)))
          << relay.Log();
    } else {
      EXPECT_TRUE(m->Body(0).has_value()) << j.id << " got no list\n" << relay.Log();
      held.push_back(std::move(m));
    }
  }
  held.front()->Leave();  // a, from 127.0.0.1
  EXPECT_TRUE(relay.WaitForLine("peer a left room r: EOF")) << relay.Log();
  RawMember again(relay.Port(), {.host = "127.0.0.1", .from = "127.0.0.1"});
  again.Join("r", "c", ":1");
  EXPECT_TRUE(again.Body(0).has_value()) << relay.Log();
}

// A number of joins that is no whole number from 1 to 4096 keeps the relay
// from starting.
TEST(RelayJoinsPerAddress, AnInvalidNumberEndsTheRelayWithAClearError) {
  for (const char* count : {"0", "4097", "-1", "many", "2 "}) {
    auto r = RunProcess({NUBIX_BINARY, "relay", "--port", std::to_string(FreePort())},
                        ProcessOptions{.env = {std::string("NUBIX_RELAY_ROOM_JOINS_PER_ADDRESS=") + count},
                                       .unset = {"LOGGER"}});
    EXPECT_EQ(r.status, 1) << count;
    EXPECT_EQ(r.out,
              fmt::format("could not apply optional configurations: invalid "
                          "NUBIX_RELAY_ROOM_JOINS_PER_ADDRESS \"{}\": must be a number from 1 to 4096\n",
                          count));
    EXPECT_THAT(r.err, Not(HasSubstr("starting TCP server")));
  }
}

TEST(RelayPort, OutsideTheRangeEndsTheRelayWithAClearError) {
  for (const char* port : {"65536", "-1", "100000"}) {
    auto r = RunProcess({NUBIX_BINARY, "relay", "--port", port}, ProcessOptions{.unset = {"LOGGER"}});
    EXPECT_EQ(r.status, 1) << port;
    EXPECT_EQ(r.out, fmt::format("invalid port \"{}\": must be a number from 0 to 65535\n", port));
    EXPECT_THAT(r.err, Not(HasSubstr("starting TCP server")));
  }
}

// The relay extension: an extended member is told, for every extended member,
// where its connection came from and what it advertised (the first four valid
// addresses); a plain member's lists stay the plain encoding, byte for byte;
// a relay with NUBIX_WIRE=plain answers nobody's extension.
TEST(RelayReach, ExtendedMembersAreToldWhatTheRelaySawAndPlainOnesTheirLists) {
  for (bool plainRelay : {false, true}) {
    SCOPED_TRACE(plainRelay ? "NUBIX_WIRE=plain relay" : "nubix relay");
    RelayProcess relay(
        {}, {}, plainRelay ? std::vector<std::string>{"NUBIX_WIRE=plain"} : std::vector<std::string>{});
    ASSERT_TRUE(relay.Started()) << relay.Log();
    RawMember extended(relay.Port()), plain(relay.Port());
    // Six addresses, one of them no host:port: more than a member sends.
    std::string join = JoinBody("r", "ext", "10.0.0.1:4000");
    join.pop_back();
    join += R"(,"nubixReach":{"version":1,"addrs":["10.0.0.1:4000","no port","[2001:db8::1]:4000",)"
            R"("10.0.0.2:1","10.0.0.3:1","10.0.0.4:1"]}})";
    extended.SendRaw(Frame(join));
    plain.Join("r", "plain", "10.0.0.9:5000");
    const List both{{"ext", "10.0.0.1:4000"}, {"plain", "10.0.0.9:5000"}};
    ASSERT_TRUE(plain.Sees(both));
    ASSERT_TRUE(extended.Sees(both));
    for (size_t i = 0; auto body = plain.Body(i, 200ms); ++i) {
      auto m = tcp::DecodeControlMessage(*body);
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(*body, tcp::EncodeControlMessage(*m)) << "a plain member's list is not the plain encoding";
    }
    std::optional<std::string> last;
    for (size_t i = 0; auto body = extended.Body(i, 200ms); ++i) last = body;
    ASSERT_TRUE(last.has_value());
    auto reach = tcp::DecodeReachPeers(*last);
    ASSERT_TRUE(reach.has_value()) << reach.error().Message();
    if (plainRelay) {
      EXPECT_FALSE(reach->has_value()) << *last;
      continue;
    }
    ASSERT_TRUE(reach->has_value()) << *last;
    const std::vector<tcp::ReachMember> want{
        {"ext",
         "127.0.0.1:" + std::to_string(extended.LocalPort()),
         {"10.0.0.1:4000", "[2001:db8::1]:4000", "10.0.0.2:1", "10.0.0.3:1"}}};
    EXPECT_EQ((*reach)->Members, want) << *last;
    // A plain decoder reads the plain list out of it.
    auto m = tcp::DecodeControlMessage(*last);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(Entries(m->Peers), Entries(both));
  }
}

}  // namespace
}  // namespace nubix::testing
