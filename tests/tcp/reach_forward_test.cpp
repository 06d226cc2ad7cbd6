// Forwarded links in the relay extension: the form of the asks, answers and
// first frames, what a plain decoder makes of them, the relay's bookkeeping
// of asks and tokens, its limits from the environment and its rate limit.
#include "tcp/reach_forward.h"

#include <gtest/gtest.h>

#include <map>

#include "tcp/control_message.h"
#include "tcp/forward_book.h"
#include "tcp/forward_limits.h"
#include "tcp/join_rules.h"
#include "tcp/rate_bucket.h"
#include "tcp/reach.h"

namespace nubix::tcp {
namespace {

using namespace std::chrono_literals;

// Has the form the decoder accepts, 64 lowercase hex digits, but is fixed, so that encoded bodies
// can be compared as whole text.
const std::string kToken(64, 'a');

// An ask carries only a peer, a first frame only a token and an answer both; a field left empty
// does not appear in the JSON.
TEST(ReachForward, FormAndWhatAPlainDecoderSees) {
  const std::string ask = EncodeForward({.peer = "0123abcd"});
  EXPECT_EQ(ask, R"({"type":"nubixForward","nubixReach":{"version":1,"peer":"0123abcd"}})");
  const std::string first = EncodeForward({.token = kToken});
  EXPECT_EQ(first, R"({"type":"nubixForward","nubixReach":{"version":1,"token":")" + kToken + R"("}})");
  for (const auto& body : {ask, first}) {
    auto plain = DecodeControlMessage(body);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->Type, "nubixForward");     // neither a join nor a list: skipped
    EXPECT_FALSE(validJoin(body).has_value());  // a plain relay's bad join
  }
  auto answer = DecodeForward(EncodeForward({.peer = "p", .token = kToken}));
  // Two layers: the outer one says the body could be read, the inner one that it held a forward
  // message.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, (ForwardMessage{.peer = "p", .token = kToken}));
}

// There are three outcomes. A body that is no JSON, or has a member of the wrong type (token 7),
// is an error. One that reads well but has another version or type, a malformed peer or token, or
// neither of them, gives nothing. Otherwise the message comes out, and an unknown member such as
// "addr" is skipped.
TEST(ReachForward, Decoding) {
  struct Case {
    std::string body;
    bool error;
    std::optional<ForwardMessage> want;
  };
  auto body = [](const std::string& inner) {
    return R"({"type":"nubixForward","nubixReach":{)" + inner + "}}";
  };
  const std::string longId(257, 'a');
  const Case cases[] = {
      {body(R"("version":1,"peer":"x")"), false, ForwardMessage{.peer = "x"}},
      {body(R"("version":1,"token":")" + kToken + "\""), false, ForwardMessage{.token = kToken}},
      {body(R"("version":1,"peer":"x","addr":"198.51.100.1:22")"), false, ForwardMessage{.peer = "x"}},
      {body(R"("version":2,"peer":"x")"), false, std::nullopt},
      {R"({"type":"nubixPunch","nubixReach":{"version":1,"peer":"x"}})", false, std::nullopt},
      {body(R"("version":1)"), false, std::nullopt},
      {body(R"("version":1,"peer":")" + longId + "\""), false, std::nullopt},
      {body(R"("version":1,"token":")" + std::string(63, 'a') + "\""), false, std::nullopt},
      {body(R"("version":1,"token":")" + std::string(64, 'A') + "\""), false, std::nullopt},
      {body(R"("version":1,"token":")" + std::string(63, 'a') + "g\""), false, std::nullopt},
      {body(R"("version":1,"token":7)"), true, std::nullopt},
      {R"({"type":"nubixForward","nubixReach":"x"})", true, std::nullopt},
      {"[", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 100));
    auto got = DecodeForward(c.body);
    ASSERT_EQ(!got.has_value(), c.error);
    if (got) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ReachForward, MemberListsSayWhetherTheRelayForwards) {
  ControlMessage peers;
  peers.Type = "peers";
  for (bool forwards : {false, true}) {
    const std::string body =
        EncodeReachPeers(peers, {{.ID = "a", .Seen = "203.0.113.7:1", .Addrs = {}}}, std::nullopt, forwards);
    // Looks at the text as well as the decoded list, so an encoder and decoder that agreed on some
    // other form would still fail here.
    EXPECT_EQ(body.find("\"forward\":1") != std::string::npos, forwards);
    auto list = DecodeReachPeers(body);
    ASSERT_TRUE(list && *list);
    EXPECT_EQ((*list)->Forwards, forwards);
  }
}

// Steps on one book, at times from t0: asks (a token pair wanted or not) and
// uses of the tokens handed out so far.
TEST(ForwardBook, TokensOnlyForAPairOfOneRoomUsedOnceInTime) {
  // Each step passes its own time to the book, so windows and lifetimes run out without the test
  // sleeping.
  const auto t0 = forwardBook::Clock::now();
  struct Step {
    std::string what;
    std::chrono::milliseconds at;
    // An ask: room, asker, target, links free; wants tokens or not.
    std::string room, asker, target;
    // Pairs still waiting to be joined count against this. When h asks with one link free, the
    // pair of e and f already claims it, so h gets no tokens.
    std::size_t free = 32;
    bool tokens = false;
    // A use of a token handed out (by the index of its ask's step, the
    // asker's or the target's), or of one never handed out: what it opens.
    int useOf = -1;
    // The asker is the member whose ask completed the match, not the one who asked first: b's ask
    // answers a's, so b holds the asker's token and a the target's.
    bool useAsker = true;
    // True for whichever token of the pair arrives first, false for the one that makes the pair
    // whole.
    std::optional<bool> opensFirst;  // nothing: opens nothing
  };
  // The order matters, as useOf is an index into this list counted from 0: 1 is b's ask and 9 is
  // e's second ask. A step inserted ahead of them shifts both. E's second ask matches because f's,
  // made 100 ms before, is still within the window, whereas e's first was 6 s old when f asked.
  const Step steps[] = {
      {"a asks for b", 0ms, "r", "a", "b"},
      {"b asks for a: tokens", 100ms, "r", "b", "a", 32, true},
      {"the token of b", 200ms, "", "", "", 32, false, 1, true, true},
      {"b's token again", 300ms, "", "", "", 32, false, 1, true, std::nullopt},
      {"the token of a: the pair is whole", 400ms, "", "", "", 32, false, 1, false, false},
      {"c asks for d of another room", 500ms, "r", "c", "d"},
      {"d asks for c in its room: no match", 600ms, "s", "d", "c"},
      {"e asks for f", 1000ms, "r", "e", "f"},
      {"f asks after the window: no match", 7000ms, "r", "f", "e"},
      {"e asks again: matched", 7100ms, "r", "e", "f", 32, true},
      {"g asks for h", 7200ms, "r", "g", "h"},
      {"h asks, but one pair already waits and one link is free", 7300ms, "r", "h", "g", 1, false},
      {"e's pair: f's token after its time is up", 7100ms + FORWARD_TOKEN_LIFETIME, "", "", "", 32, false, 9,
       true, std::nullopt},
      {"a token never handed out", 12200ms, "", "", "", 32, false, -1, true, std::nullopt},
  };
  forwardBook book;
  std::map<int, forwardBook::tokens> handed;
  int i = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const auto now = t0 + s.at;
    if (!s.asker.empty()) {
      auto t = book.Ask(s.room, s.asker, s.target, now, s.free);
      EXPECT_EQ(t.has_value(), s.tokens);
      if (t) {
        EXPECT_EQ(t->asker.size(), FORWARD_TOKEN_DIGITS);
        EXPECT_NE(t->asker, t->target);
        handed[i] = *t;
      }
    } else {
      std::string token = NewForwardToken();
      // If that ask handed out no tokens, at() throws and the test fails, rather than going on
      // with an empty token that would open nothing anyway.
      if (s.useOf >= 0) token = s.useAsker ? handed.at(s.useOf).asker : handed.at(s.useOf).target;
      auto opened = book.Use(token, now);
      EXPECT_EQ(opened.has_value(), s.opensFirst.has_value());
      if (opened && s.opensFirst) {
        EXPECT_EQ(opened->first, *s.opensFirst);
      }
    }
    ++i;
  }
  // The pair of e and f was never joined, so it has to lapse with time; otherwise it would go on
  // claiming a free link.
  EXPECT_EQ(book.Waiting(t0 + 20s), 0u);
}

// Being first is reckoned within a pair, not across the book, so tokens of two pairs used in turn
// are both first.
TEST(ForwardBook, TheTwoTokensOfAPairOpenThatPairOnly) {
  forwardBook book;
  const auto now = forwardBook::Clock::now();
  book.Ask("r", "a", "b", now, 32);
  auto ab = book.Ask("r", "b", "a", now, 32);
  book.Ask("r", "c", "d", now, 32);
  auto cd = book.Ask("r", "d", "c", now, 32);
  ASSERT_TRUE(ab && cd);
  EXPECT_EQ(book.Waiting(now), 2u);
  // B and d asked last, so the target's token here is a's and the asker's token below is d's.
  auto a = book.Use(ab->target, now);
  auto d = book.Use(cd->asker, now);
  ASSERT_TRUE(a && d);
  EXPECT_TRUE(a->first);
  EXPECT_TRUE(d->first);  // not the second of a's pair
  EXPECT_NE(a->pair, d->pair);
  auto b = book.Use(ab->asker, now);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->pair, a->pair);
  EXPECT_FALSE(b->first);
  // The pair of a and b is whole and no longer waits; that of c and d still lacks c's token.
  EXPECT_EQ(book.Waiting(now), 1u);
}

// Unset, empty or "0" means no forwarding, and the other variables are then not even checked: a
// rate of "x" is no error. With "1", each variable that is set replaces its default, and zero, a
// negative number, a unit suffix or 65537 links is an error.
TEST(ForwardLimits, FromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    bool error;
    std::optional<forwardLimits> want;
  };
  const forwardLimits defaults;
  const Case cases[] = {
      {{}, false, std::nullopt},
      {{{"NUBIX_RELAY_FORWARD", ""}}, false, std::nullopt},
      {{{"NUBIX_RELAY_FORWARD", "0"}, {"NUBIX_RELAY_FORWARD_RATE", "x"}}, false, std::nullopt},
      {{{"NUBIX_RELAY_FORWARD", "1"}}, false, defaults},
      {{{"NUBIX_RELAY_FORWARD", "1"},
        {"NUBIX_RELAY_FORWARD_RATE", "1000"},
        {"NUBIX_RELAY_FORWARD_TOTAL_RATE", "5000"},
        {"NUBIX_RELAY_FORWARD_LINKS", "3"},
        {"NUBIX_RELAY_FORWARD_IDLE", "9"}},
       false,
       forwardLimits{.linkRate = 1000, .totalRate = 5000, .links = 3, .idle = 9s}},
      {{{"NUBIX_RELAY_FORWARD", "yes"}}, true, std::nullopt},
      {{{"NUBIX_RELAY_FORWARD", "1"}, {"NUBIX_RELAY_FORWARD_RATE", "0"}}, true, std::nullopt},
      {{{"NUBIX_RELAY_FORWARD", "1"}, {"NUBIX_RELAY_FORWARD_LINKS", "65537"}}, true, std::nullopt},
      {{{"NUBIX_RELAY_FORWARD", "1"}, {"NUBIX_RELAY_FORWARD_IDLE", "10s"}}, true, std::nullopt},
      {{{"NUBIX_RELAY_FORWARD", "1"}, {"NUBIX_RELAY_FORWARD_TOTAL_RATE", "-5"}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Being static, it can be used in the lambda without a capture, which leaves the lambda
    // convertible to a plain function pointer. It must be set anew for each case.
    static const std::map<std::string, std::string>* env = nullptr;
    env = &c.env;
    auto got = ForwardLimitsFrom([](const char* name) -> const char* {
      auto found = env->find(name);
      return found == env->end() ? nullptr : found->second.c_str();
    });
    SCOPED_TRACE(c.env.size());
    ASSERT_EQ(!got.has_value(), c.error);
    if (got) {
      EXPECT_EQ(*got, c.want);
    } else {
      // This is also the beginning of the longer names, so a fault in any of the variables
      // matches.
      EXPECT_NE(got.error().Message().find("invalid NUBIX_RELAY_FORWARD"), std::string::npos)
          << got.error().Message();
    }
  }
  EXPECT_EQ(
      ForwardLimitsText(defaults),
      "forwarding links: at most 32 at once, 4194304 bytes/s each and 33554432 bytes/s in total, closed "
      "after 120 s idle");
}

// Take charges the bytes at once, even beyond what the bucket holds, and returns how long the
// caller must wait until the debt is paid.
TEST(RateBucket, PassesABurstThenTheRate) {
  const auto t0 = rateBucket::Clock::now();
  rateBucket bucket(100000, t0);  // a burst of 16 KiB: a tenth of a second is less
  EXPECT_EQ(bucket.Take(FORWARD_READ_BYTES, t0), rateBucket::Clock::duration::zero());
  // 10,000 bytes more owe a tenth of a second.
  auto wait = bucket.Take(10000, t0);
  // The burst left the bucket empty, so 10,000 bytes at 100,000 a second come to 0.1 s.
  EXPECT_NEAR(std::chrono::duration<double>(wait).count(), 0.1, 0.001);
  // After that tenth the debt is paid: 5,000 bytes owe 50 ms.
  wait = bucket.Take(5000, t0 + 100ms);
  EXPECT_NEAR(std::chrono::duration<double>(wait).count(), 0.05, 0.001);
  // A long pause fills the bucket to its burst, no more.
  EXPECT_EQ(bucket.Take(FORWARD_READ_BYTES, t0 + 60s), rateBucket::Clock::duration::zero());
  // The call before emptied the refilled bucket at this same instant, so even one byte owes time,
  // about 10 microseconds.
  EXPECT_GT(bucket.Take(1, t0 + 60s), rateBucket::Clock::duration::zero());
}

}  // namespace
}  // namespace nubix::tcp
