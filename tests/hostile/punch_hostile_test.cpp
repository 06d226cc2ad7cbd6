// The relay's coordination of simultaneous opens, against a real relay
// process with raw member connections: a signal goes only to two extended
// members of one room that both asked for each other, and names a member,
// nothing else.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "hostile/unmatched_asks.h"
#include "hostile/wire.h"
#include "support/process.h"
#include "support/sanitizer.h"
#include "tcp/reach.h"
#include "tcp/reach_punch.h"

namespace nubix::testing {
namespace {

using namespace std::chrono_literals;
using hostile::Wire;

constexpr std::chrono::milliseconds kWait = 5s * SANITIZER_SLOWDOWN;

class PunchAtRelay : public ::testing::Test {
 public:
  void SetUp() override {
    port_ = FreePort();
    relay_ = std::make_unique<Process>(
        std::vector<std::string>{NUBIX_BINARY, "relay", "--port", std::to_string(port_)},
        ProcessOptions{.unset = {"LOGGER"}});
    ASSERT_TRUE(relay_->WaitFor("starting TCP server on")) << relay_->Stderr();
    ASSERT_TRUE(WaitUntilListening(port_)) << relay_->Stderr();
  }

  // A member joined into `room`, with the relay extension or plain; its
  // first member list read.
  Wire Join(const std::string& id, const std::string& room, bool extended = true) {
    tcp::ControlMessage join;
    join.Type = "join";
    join.Room = room;
    join.Peer = {id, "10.77.9.9:1"};
    auto body = extended ? tcp::EncodeReachJoin(join, {"10.77.9.9:1"}) : tcp::EncodeControlMessage(join);
    auto w = Wire::Dial("127.0.0.1:" + std::to_string(port_));
    EXPECT_TRUE(w.has_value());
    EXPECT_TRUE(w->WriteFrame(body));
    EXPECT_TRUE(w->ReadFrame(kWait).has_value()) << "no member list";
    return std::move(*w);
  }

  // The member the next signal on `w` names, skipping member lists; nothing
  // within `limit`.
  static std::optional<std::string> Signal(Wire& w, std::chrono::milliseconds limit = kWait) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto frame = w.ReadFrame(left);
      if (!frame) return std::nullopt;
      if (auto peer = tcp::DecodePunch(*frame); peer && *peer) return **peer;
    }
  }

  static void Ask(Wire& w, const std::string& peer) { ASSERT_TRUE(w.WriteFrame(tcp::EncodePunch(peer))); }

 private:
  int port_ = 0;
  std::unique_ptr<Process> relay_;
};

TEST_F(PunchAtRelay, BothAskedTheyAreSignalledEachTheOther) {
  auto a = Join("aaaa", "room");
  auto b = Join("bbbb", "room");
  ASSERT_TRUE(a.ReadFrame(kWait).has_value());  // the list with b
  Ask(a, "bbbb");
  Ask(b, "aaaa");
  EXPECT_EQ(Signal(a), "bbbb");
  EXPECT_EQ(Signal(b), "aaaa");
}

// Asks that must not match; after each row the asker and a helper pair up,
// so that the relay has read every ask of the row before the silence is
// checked.
TEST_F(PunchAtRelay, AsksThatDoNotMatchSignalNobody) {
  auto asker = Join("asker", "room");
  int n = 0;
  for (const auto& row : UNMATCHED_ASKS) {
    SCOPED_TRACE(row.name);
    const std::string otherId = "other" + std::to_string(++n);
    auto other = Join(otherId, row.otherRoom, row.otherExtended);
    Ask(asker, row.asked.empty() ? otherId : row.asked);
    if (row.otherAsks) Ask(other, "asker");
    const std::string helperId = "helper" + std::to_string(n);
    auto helper = Join(helperId, "room");
    Ask(helper, "asker");
    Ask(asker, helperId);
    EXPECT_EQ(Signal(asker), helperId);  // and no other signal before it
    EXPECT_EQ(Signal(helper), "asker");
    EXPECT_EQ(Signal(other, 300ms), std::nullopt);
  }
}

}  // namespace
}  // namespace nubix::testing
