// The relay's forwarded links, against a real relay process with raw member
// connections: tokens go only to two extended members of one room that both
// asked, each opens one connection once and in time, the two of a pair are
// joined and no others, a stranger's connection is closed with nothing
// forwarded, and the limits hold under a flood (links at once, bytes a
// second per link and in total, idle time).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "hostile/unmatched_asks.h"
#include "hostile/wire.h"
#include "support/process.h"
#include "support/sanitizer.h"
#include "tcp/forward_book.h"
#include "tcp/reach.h"
#include "tcp/reach_forward.h"

namespace nubix::testing {
namespace {

using namespace std::chrono_literals;
using hostile::Wire;

constexpr std::chrono::milliseconds kWait = 5s * SANITIZER_SLOWDOWN;

class ForwardAtRelay : public ::testing::Test {
 public:
  // A relay with forwarding on (or off), and these further variables.
  void StartRelay(bool forwarding, std::vector<std::string> env = {}) {
    port_ = FreePort();
    if (forwarding) env.push_back("NUBIX_RELAY_FORWARD=1");
    relay_ = std::make_unique<Process>(
        std::vector<std::string>{NUBIX_BINARY, "--debug", "relay", "--port", std::to_string(port_)},
        ProcessOptions{.env = env, .unset = {"LOGGER"}});
    ASSERT_TRUE(relay_->WaitFor("starting TCP server on")) << relay_->Stderr();
    ASSERT_TRUE(WaitUntilListening(port_)) << relay_->Stderr();
  }

  Wire Dial() {
    auto w = Wire::Dial("127.0.0.1:" + std::to_string(port_));
    EXPECT_TRUE(w.has_value());
    return std::move(*w);
  }

  // A member joined into `room`, with the relay extension or plain; its
  // first member list in `list`.
  Wire Join(const std::string& id, const std::string& room = "room", bool extended = true,
            std::string* firstList = nullptr) {
    tcp::ControlMessage join;
    join.Type = "join";
    join.Room = room;
    join.Peer = {id, "10.77.9.9:1"};
    auto body = extended ? tcp::EncodeReachJoin(join, {"10.77.9.9:1"}) : tcp::EncodeControlMessage(join);
    auto w = Dial();
    EXPECT_TRUE(w.WriteFrame(body));
    auto list = w.ReadFrame(kWait);
    EXPECT_TRUE(list.has_value()) << "no member list";
    if (list && firstList) *firstList = *list;
    return w;
  }

  static void Ask(Wire& w, const std::string& peer) {
    ASSERT_TRUE(w.WriteFrame(tcp::EncodeForward({.peer = peer})));
  }

  // The token of the next answer on `w` (skipping member lists), which must
  // name `peer`; nothing within `limit`.
  static std::optional<std::string> Token(Wire& w, const std::string& peer,
                                          std::chrono::milliseconds limit = kWait) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto frame = w.ReadFrame(left);
      if (!frame) return std::nullopt;
      auto answer = tcp::DecodeForward(*frame);
      if (!answer || !*answer) continue;
      EXPECT_EQ((*answer)->peer, peer);
      return (*answer)->token;
    }
  }

  // Two members of `room` that both asked, and their tokens.
  struct Pair {
    Wire a, b;
    std::string tokenA, tokenB;
  };
  Pair AskedPair(const std::string& a, const std::string& b, const std::string& room = "room") {
    Pair p{Join(a, room), Join(b, room), "", ""};
    Ask(p.a, b);
    Ask(p.b, a);
    p.tokenA = Token(p.a, b).value_or("");
    p.tokenB = Token(p.b, a).value_or("");
    EXPECT_FALSE(p.tokenA.empty() || p.tokenB.empty()) << relay_->Stderr();
    return p;
  }

  // A connection that opens with `token` as its first frame.
  Wire Open(const std::string& token) {
    auto w = Dial();
    EXPECT_TRUE(w.WriteFrame(tcp::EncodeForward({.token = token})));
    return w;
  }

  // Whether the relay closed `w` within `limit` (a reset, when what `w`
  // sent was never read), and nothing arrived on it.
  static bool ClosedEmpty(Wire& w, std::chrono::milliseconds limit = kWait) {
    auto frame = w.ReadFrame(limit);
    return !frame && !frame.error().Is(ErrorKind::timeout);
  }

  Process& Relay() { return *relay_; }

 private:
  int port_ = 0;
  std::unique_ptr<Process> relay_;
};

TEST_F(ForwardAtRelay, BothAskedTheirConnectionsAreJoinedBothWays) {
  StartRelay(true);
  ASSERT_TRUE(Relay().WaitFor("forwarding links: at most 32 at once")) << Relay().Stderr();
  auto p = AskedPair("aaaa", "bbbb");
  std::string list;
  Join("cccc", "room", true, &list);
  auto told = tcp::DecodeReachPeers(list);
  ASSERT_TRUE(told && *told) << list;
  EXPECT_TRUE((*told)->Forwards);
  auto a = Open(p.tokenA);
  auto b = Open(p.tokenB);
  ASSERT_TRUE(a.WriteFrame("from a"));
  ASSERT_TRUE(b.WriteFrame("from b"));
  EXPECT_EQ(b.ReadFrame(kWait).value_or(""), "from a");
  EXPECT_EQ(a.ReadFrame(kWait).value_or(""), "from b");
  // One side's end ends the other's.
  a.Close();
  EXPECT_TRUE(ClosedEmpty(b));
}

// Connections whose tokens open nothing: each is closed, and what it sends
// reaches nobody.
TEST_F(ForwardAtRelay, AStrangerCannotUseTheRelayAsAProxy) {
  StartRelay(true);
  {
    SCOPED_TRACE("a token never handed out");
    auto stranger = Open(tcp::NewForwardToken());
    EXPECT_TRUE(ClosedEmpty(stranger, 2s * SANITIZER_SLOWDOWN));
  }
  {
    SCOPED_TRACE("tokens used twice");
    auto p = AskedPair("a1", "b1");
    auto a = Open(p.tokenA);
    ASSERT_TRUE(Relay().WaitFor("holding a forwarding connection from")) << Relay().Stderr();
    {
      SCOPED_TRACE("before the other came");
      auto again = Open(p.tokenA);
      EXPECT_TRUE(ClosedEmpty(again, 2s * SANITIZER_SLOWDOWN));
    }
    auto b = Open(p.tokenB);
    ASSERT_TRUE(a.WriteFrame("from a"));
    ASSERT_EQ(b.ReadFrame(kWait).value_or(""), "from a");
    for (const auto& token : {p.tokenA, p.tokenB}) {
      auto again = Open(token);
      ASSERT_TRUE(again.WriteFrame("from the stranger"));
      EXPECT_TRUE(ClosedEmpty(again, 2s * SANITIZER_SLOWDOWN));
    }
    ASSERT_TRUE(b.WriteFrame("from b"));
    EXPECT_EQ(a.ReadFrame(kWait).value_or(""), "from b");  // not the stranger's
    ASSERT_TRUE(a.WriteFrame("from a again"));
    EXPECT_EQ(b.ReadFrame(kWait).value_or(""), "from a again");
  }
  {
    SCOPED_TRACE("tokens of two pairs: each waits for its own pair, and is closed when its time is up");
    auto p = AskedPair("a2", "b2");
    auto q = AskedPair("c2", "d2");
    auto a = Open(p.tokenA);
    auto d = Open(q.tokenB);
    ASSERT_TRUE(a.WriteFrame("from a"));
    EXPECT_TRUE(ClosedEmpty(d, tcp::FORWARD_TOKEN_LIFETIME + kWait));
    EXPECT_TRUE(ClosedEmpty(a, kWait));
  }
  {
    SCOPED_TRACE("a token whose time is up");
    auto p = AskedPair("a3", "b3");
    std::this_thread::sleep_for(tcp::FORWARD_TOKEN_LIFETIME +
                                200ms);  // the token's lifetime is what is tested
    auto a = Open(p.tokenA);
    EXPECT_TRUE(ClosedEmpty(a, 2s * SANITIZER_SLOWDOWN));
  }
}

// Asks that must get no token: the answer of a helper pair that asks after
// them comes first on the asker's connection.
TEST_F(ForwardAtRelay, AsksThatDoNotMatchGetNoToken) {
  StartRelay(true);
  auto asker = Join("asker");
  int n = 0;
  for (const auto& row : UNMATCHED_ASKS) {
    SCOPED_TRACE(row.name);
    const std::string otherId = "other" + std::to_string(++n);
    auto other = Join(otherId, row.otherRoom, row.otherExtended);
    Ask(asker, row.asked.empty() ? otherId : row.asked);
    if (row.otherAsks) Ask(other, "asker");
    const std::string helperId = "helper" + std::to_string(n);
    auto helper = Join(helperId);
    Ask(helper, "asker");
    Ask(asker, helperId);
    EXPECT_TRUE(Token(asker, helperId).has_value());  // and no other answer before it
    EXPECT_TRUE(Token(helper, "asker").has_value());
    EXPECT_EQ(Token(other, "asker", 300ms), std::nullopt);
  }
}

TEST_F(ForwardAtRelay, ARelayThatDoesNotForwardAnswersNoAskAndJoinsNothing) {
  for (auto env :
       {std::vector<std::string>{}, std::vector<std::string>{"NUBIX_WIRE=plain", "NUBIX_RELAY_FORWARD=1"}}) {
    SCOPED_TRACE(env.empty() ? "forwarding off" : "a plain relay told to forward");
    StartRelay(false, env);
    EXPECT_FALSE(Relay().Stderr().find("forwarding links") != std::string::npos);
    std::string list;
    auto a = Join("aaaa");
    auto b = Join("bbbb", "room", true, &list);
    EXPECT_EQ(list.find("forward"), std::string::npos) << list;
    Ask(a, "bbbb");
    Ask(b, "aaaa");
    EXPECT_EQ(Token(a, "bbbb", 500ms), std::nullopt);
    // A first frame with a token is a bad join there.
    auto stranger = Open(tcp::NewForwardToken());
    EXPECT_TRUE(ClosedEmpty(stranger, 2s * SANITIZER_SLOWDOWN));
  }
}

TEST_F(ForwardAtRelay, AtTheLimitOfLinksNoTokenUntilOneEnds) {
  StartRelay(true, {"NUBIX_RELAY_FORWARD_LINKS=2"});
  auto p = AskedPair("a1", "b1");
  auto q = AskedPair("a2", "b2");
  // Two pairs hold both links (one joined, one waiting for its connections).
  auto pa = Open(p.tokenA);
  auto pb = Open(p.tokenB);
  ASSERT_TRUE(pa.WriteFrame("x"));
  ASSERT_EQ(pb.ReadFrame(kWait).value_or(""), "x");
  auto r = Pair{Join("a3"), Join("b3"), "", ""};
  Ask(r.a, "b3");
  Ask(r.b, "a3");
  EXPECT_EQ(Token(r.a, "b3", 1s), std::nullopt);
  // The joined link ends: a pair that asks again gets its tokens.
  pa.Close();
  ASSERT_TRUE(ClosedEmpty(pb));
  auto until = std::chrono::steady_clock::now() + kWait;
  std::optional<std::string> token;
  while (!token && std::chrono::steady_clock::now() < until) {
    Ask(r.a, "b3");
    Ask(r.b, "a3");
    token = Token(r.a, "b3", 200ms);
  }
  EXPECT_TRUE(token.has_value());
}

// One link at a time and two at once, flooded: what arrives stays within the
// rate a link may take and the total (beyond a burst of a tenth of a second
// and the bytes of one read on the way), and comes near it.
TEST_F(ForwardAtRelay, RatesHoldUnderAFlood) {
  constexpr std::int64_t kLinkRate = 200'000, kTotalRate = 300'000;
  StartRelay(true, {"NUBIX_RELAY_FORWARD_RATE=" + std::to_string(kLinkRate),
                    "NUBIX_RELAY_FORWARD_TOTAL_RATE=" + std::to_string(kTotalRate)});
  constexpr auto kFor = 3s;
  const std::string chunk(8000, 'x');
  // Floods each link from its first end for kFor; the bytes each second end got.
  auto flood = [&](std::vector<Pair>& pairs) {
    std::vector<Wire> senders, receivers;
    for (auto& p : pairs) {
      senders.push_back(Open(p.tokenA));
      receivers.push_back(Open(p.tokenB));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::vector<std::int64_t> got(pairs.size(), 0);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      threads.emplace_back([&, i] {
        while (!stop && senders[i].WriteFrame(chunk, 2s)) {
        }
      });
      threads.emplace_back([&, i] {
        while (std::chrono::steady_clock::now() - start < kFor) {
          auto frame = receivers[i].ReadFrame(1s);
          if (!frame) break;
          got[i] += static_cast<std::int64_t>(frame->size() + 8);
        }
      });
    }
    threads[1].join();
    for (std::size_t i = 3; i < threads.size(); i += 2) threads[i].join();
    stop = true;
    for (auto& r : receivers) r.Shutdown();
    for (auto& s : senders) s.Shutdown();
    for (std::size_t i = 0; i < threads.size(); i += 2) threads[i].join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::make_pair(got, seconds);
  };
  const double burst = 2 * 16 * 1024 + 8008;
  {
    SCOPED_TRACE("one link");
    std::vector<Pair> pairs;
    pairs.push_back(AskedPair("a1", "b1"));
    auto [got, seconds] = flood(pairs);
    EXPECT_LE(got[0], kLinkRate * seconds + burst);
    EXPECT_GE(got[0], kLinkRate * seconds / 2);
  }
  {
    SCOPED_TRACE("two links");
    std::vector<Pair> pairs;
    pairs.push_back(AskedPair("a2", "b2"));
    pairs.push_back(AskedPair("a3", "b3"));
    auto [got, seconds] = flood(pairs);
    EXPECT_LE(got[0] + got[1], kTotalRate * seconds + 2 * burst);
    EXPECT_GE(got[0] + got[1], kTotalRate * seconds / 2);
    for (auto g : got) EXPECT_LE(g, kLinkRate * seconds + burst);
  }
}

TEST_F(ForwardAtRelay, AnIdleLinkIsClosed) {
  StartRelay(true, {"NUBIX_RELAY_FORWARD_IDLE=1"});
  auto p = AskedPair("aaaa", "bbbb");
  auto a = Open(p.tokenA);
  auto b = Open(p.tokenB);
  ASSERT_TRUE(a.WriteFrame("x"));
  ASSERT_EQ(b.ReadFrame(kWait).value_or(""), "x");
  const auto quiet = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedEmpty(b, 3s * SANITIZER_SLOWDOWN));
  EXPECT_GE(std::chrono::steady_clock::now() - quiet, 900ms);
  EXPECT_TRUE(Relay().WaitFor("closing a forwarded link idle for 1 s")) << Relay().Stderr();
}

}  // namespace
}  // namespace nubix::testing
