#include "models/lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/dns_responder.h"
#include "support/log_capture.h"

namespace nubix::models::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Several servers at once: one slow with an answer, one silent, one that knows
// nothing, one quick with an answer.
class LookupFrom : public ::testing::Test {
 protected:
  DnsResponder quick_{"127.0.0.1", {{{"relay.test", {"10.1.2.3"}}}}};
  DnsResponder silent_{"127.0.0.2", {{{"relay.test", {"10.2.2.2"}}}, {}, true}};
  DnsResponder unknowing_{"127.0.0.3", {}};
  DnsResponder slow_{"127.0.0.4", {{{"relay.test", {"10.4.4.4"}}}, 300ms}};
  void SetUp() override {
    for (auto* s : {&quick_, &silent_, &unknowing_, &slow_}) ASSERT_EQ(s->Error(), "");
  }
};

// Arrival order decides, not list order: the slow server is first in the list.
TEST_F(LookupFrom, FirstNonEmptyAnswerWins) {
  auto r = lookupFrom("relay.test", {"127.0.0.4", "127.0.0.2", "127.0.0.3", "127.0.0.1"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, "10.1.2.3");
}

TEST_F(LookupFrom, EmptyAnswersAreFailures) {
  auto start = std::chrono::steady_clock::now();
  auto r = lookupFrom("relay.test", {"127.0.0.2", "127.0.0.3", "no-such-server"});
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().Message(), "failed to resolve relay.test: all DNS servers exhausted");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // a hang, not a benchmark
  EXPECT_FALSE(silent_.Asked().empty());
  EXPECT_FALSE(unknowing_.Asked().empty());
}

TEST_F(LookupFrom, NoServers) {
  auto r = lookupFrom("relay.test", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to resolve relay.test: all DNS servers exhausted");
}

// Trace lines of every resolver thread and of the collector.
TEST_F(LookupFrom, TraceLines) {
  nubix::testing::LogCapture log;
  auto r = lookupFrom("relay.test", {"127.0.0.3", "127.0.0.1"});
  ASSERT_TRUE(r);
  EXPECT_THAT(log.Text(), HasSubstr(": Resolved relay.test to 10.1.2.3 using 127.0.0.1\n"));
  EXPECT_THAT(log.Text(), HasSubstr(": Resolved relay.test to 10.1.2.3\n"));
  // The loser's thread still ends on its own and logs its empty answer.
  EXPECT_TRUE(log.WaitFor(": Resolved relay.test to  using 127.0.0.3\n")) << log.Text();
}

}  // namespace
}  // namespace nubix::models::testing
