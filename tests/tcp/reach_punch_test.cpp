// The asks and signals of a simultaneous open: their form, what a plain
// decoder makes of them, and how the relay matches asks.
#include "tcp/reach_punch.h"

#include <gtest/gtest.h>

#include "tcp/control_message.h"
#include "tcp/punch_asks.h"

namespace nubix::tcp {
namespace {

using namespace std::chrono_literals;

TEST(ReachPunch, FormAndWhatAPlainDecoderSees) {
  const std::string body = EncodePunch("0123abcd");
  EXPECT_EQ(body, R"({"type":"nubixPunch","nubixReach":{"version":1,"peer":"0123abcd"}})");
  auto plain = DecodeControlMessage(body);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->Type, "nubixPunch");  // neither a join nor a list: skipped
  EXPECT_TRUE(plain->Peer.ID.empty());
  auto peer = DecodePunch(body);
  ASSERT_TRUE(peer && *peer);
  EXPECT_EQ(**peer, "0123abcd");
}

TEST(ReachPunch, Decoding) {
  struct Case {
    std::string body;
    bool error;
    std::optional<std::string> peer;
  };
  const std::string longId(257, 'a');
  const Case cases[] = {
      {R"({"type":"nubixPunch","nubixReach":{"version":1,"peer":"x"}})", false, "x"},
      // Extra keys (an address to dial, say) are ignored: a signal names a member only.
      {R"({"type":"nubixPunch","nubixReach":{"version":1,"peer":"x","seen":"198.51.100.1:22"}})", false, "x"},
      {R"({"type":"nubixPunch","nubixReach":{"version":2,"peer":"x"}})", false, std::nullopt},
      {R"({"type":"peers","nubixReach":{"version":1,"peer":"x"}})", false, std::nullopt},
      {R"({"type":"nubixPunch","nubixReach":{"version":1,"peer":""}})", false, std::nullopt},
      {R"({"type":"nubixPunch","nubixReach":{"version":1,"peer":")" + longId + R"("}})", false, std::nullopt},
      {R"({"type":"nubixPunch"})", false, std::nullopt},
      {R"({"type":"nubixPunch","nubixReach":{"version":1,"peer":7}})", true, std::nullopt},
      {R"({"type":"nubixPunch","nubixReach":[]})", true, std::nullopt},
      {"[", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto got = DecodePunch(c.body);
    ASSERT_EQ(!got.has_value(), c.error);
    if (got) {
      EXPECT_EQ(*got, c.peer);
    }
  }
}

TEST(PunchAsks, MatchOnlyBothWaysWithinTheWindow) {
  const auto t0 = punchAsks::Clock::now();
  struct Step {
    std::string asker, target;
    std::chrono::milliseconds at;
    bool matches;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"both ways", {{"a", "b", 0ms, false}, {"b", "a", 1000ms, true}}},
      {"one way twice", {{"a", "b", 0ms, false}, {"a", "b", 100ms, false}}},
      {"expired", {{"a", "b", 0ms, false}, {"b", "a", 5001ms, false}, {"a", "b", 5500ms, true}}},
      {"renewed", {{"a", "b", 0ms, false}, {"a", "b", 4000ms, false}, {"b", "a", 8000ms, true}}},
      {"used up", {{"a", "b", 0ms, false}, {"b", "a", 10ms, true}, {"a", "b", 20ms, false}}},
      {"another pair", {{"a", "b", 0ms, false}, {"c", "a", 10ms, false}, {"b", "c", 20ms, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    punchAsks asks;
    for (const auto& s : c.steps) EXPECT_EQ(asks.Ask(s.asker, s.target, t0 + s.at), s.matches) << s.asker;
  }
}

TEST(PunchAsks, BoundedAndForgotten) {
  const auto t0 = punchAsks::Clock::now();
  punchAsks asks;
  for (std::size_t i = 0; i < MAX_PUNCH_ASKS + 100; ++i) asks.Ask("flood", std::to_string(i), t0);
  EXPECT_EQ(asks.Size(), MAX_PUNCH_ASKS);
  asks.Forget("flood");
  EXPECT_EQ(asks.Size(), 0u);
  asks.Ask("a", "b", t0);
  asks.Forget("b");
  EXPECT_FALSE(asks.Ask("b", "a", t0));
}

}  // namespace
}  // namespace nubix::tcp
