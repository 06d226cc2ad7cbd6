/*
 * Checks remoteLookupIP against local DNS responders: which address it returns, which server it
 * asks and how it fails. Most tests call it directly in this process. The one about resolv.conf
 * runs it in the probe instead, where a test file can be mounted over the system's without
 * touching this process. The responders bind port 53 on loopback addresses, so the tests need the
 * right to do that.
 */
#include "models/remote_lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/dns_responder.h"
#include "models/probe_run.h"
#include "models/test_files.h"

namespace nubix::models::testing {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// One name has both families and two have just one, so a lookup must cope with an empty answer for
// the other family.
const Answers relayAnswers{
    {{"relay.test", {"10.1.2.3", "fd00::1"}}, {"v4.test", {"10.1.2.3"}}, {"v6.test", {"fd00::1"}}}};

struct RemoteCase {
  std::string name, dns, want;  // want empty: an error
};

// GoogleTest finds this by argument type and uses it to describe the parameter in its output.
void PrintTo(const RemoteCase& c, std::ostream* os) { *os << c.name << " from " << c.dns; }

class RemoteLookup : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteLookup, AnswersFromTheGivenServer) {
  // Both servers run for every case, so the dns field alone decides which one is asked.
  DnsResponder v4("127.0.0.1", relayAnswers), v6("::1", relayAnswers);
  ASSERT_EQ(v4.Error(), "");
  ASSERT_EQ(v6.Error(), "");
  const RemoteCase& c = GetParam();
  auto r = remoteLookupIP(c.name, c.dns);
  if (c.want.empty()) {
    ASSERT_FALSE(r) << *r;
    EXPECT_THAT(r.error().Message(), HasSubstr(c.name));
  } else {
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, c.want);
  }
}

// An IPv6 server is accepted with or without brackets, and a name in mixed case finds its
// lower-case entry. The last case uses a name the servers know, so its error can come only from
// the server text.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteLookup,
                         ::testing::Values(RemoteCase{"v4.test", "127.0.0.1", "10.1.2.3"},
                                           RemoteCase{"v6.test", "127.0.0.1", "fd00::1"},
                                           RemoteCase{"v4.test", "[::1]", "10.1.2.3"},
                                           RemoteCase{"V6.Test", "::1", "fd00::1"},
                                           RemoteCase{"unknown.test", "127.0.0.1", ""},
                                           RemoteCase{"v4.test", "not-an-address", ""}));

// Either family may come first, so the test accepts both addresses.
TEST(RemoteLookupBoth, FirstAddressIsOneOfTheAnswers) {
  DnsResponder server("127.0.0.1", relayAnswers);
  ASSERT_EQ(server.Error(), "");
  auto r = remoteLookupIP("relay.test", "127.0.0.1");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_THAT(*r, AnyOf("10.1.2.3", "fd00::1"));
  // Both families were asked (a query per type, possibly retried).
  EXPECT_GE(server.Asked().size(), 2u);
}

TEST(RemoteLookupSilent, GivesUpWithinTheLimit) {
  // The table holds the name, but the silent flag withholds the reply; the query is still
  // recorded, which proves that the lookup reached the server before it timed out.
  DnsResponder silent("127.0.0.2", {relayAnswers.records, {}, true});
  ASSERT_EQ(silent.Error(), "");
  auto start = std::chrono::steady_clock::now();
  auto r = remoteLookupIP("relay.test", "127.0.0.2");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::timeout)) << r.error().Message();
  EXPECT_THAT(silent.Asked(), Not(IsEmpty()));
  EXPECT_LT(elapsed, std::chrono::seconds(2));  // a hang, not a benchmark
}

// The system's resolver configuration (servers, search domains) plays no part.
TEST(RemoteLookupConfig, IgnoresResolvConf) {
  TempDir dir;
  WriteFile(dir / "resolv.conf", "nameserver 127.0.0.3\nsearch corp.test\noptions ndots:5\n");
  DnsResponder configured("127.0.0.3", {{{"relay.test", {"10.9.9.9"}}}});
  DnsResponder given("127.0.0.1", {{{"relay.test", {"10.1.2.3"}}, {"relay.corp.test", {"10.7.7.7"}}}});
  ASSERT_EQ(configured.Error(), "");
  ASSERT_EQ(given.Error(), "");

  ProbeRun run{{"models_probe", "relay.test", "127.0.0.1"}, {"PROBE_MODE=remote"}, "", dir / "resolv.conf"};
  auto r = RunProbe(run);
  EXPECT_EQ(r.out, "ok 10.1.2.3\n") << r.err;
  run.argv = {"models_probe", "relay", "127.0.0.1"};
  r = RunProbe(run);
  EXPECT_THAT(r.out, HasSubstr("error lookup relay on 127.0.0.1:53: ")) << r.err;

  // The servers' own records confirm it: the configured one received nothing, and the given one
  // saw the name as typed.
  EXPECT_THAT(configured.Asked(), IsEmpty());
  EXPECT_THAT(given.Asked(), Not(::testing::Contains("relay.corp.test")));
  EXPECT_THAT(given.Asked(), ::testing::Contains("relay"));
}

}  // namespace
}  // namespace nubix::models::testing
