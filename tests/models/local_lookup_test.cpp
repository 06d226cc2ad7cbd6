#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/dns_responder.h"
#include "models/probe_run.h"
#include "models/test_files.h"

namespace nubix::models::testing {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// localLookupIP runs in the probe, whose /etc/resolv.conf names our responder.
class LocalLookup : public ::testing::Test {
 protected:
  ProbeResult resolve(const std::string& name, const std::string& server) {
    WriteFile(dir_ / "resolv.conf", "nameserver " + server + "\n");
    return RunProbe({{"models_probe", name}, {"PROBE_MODE=local"}, "", dir_ / "resolv.conf"});
  }
  TempDir dir_;
};

TEST_F(LocalLookup, AnswersThroughTheSystemResolver) {
  DnsResponder server(
      "127.0.0.1",
      {{{"relay.test", {"10.1.2.3", "fd00::1"}}, {"v4.test", {"10.1.2.3"}}, {"v6.test", {"fd00::1"}}}});
  ASSERT_EQ(server.Error(), "");
  struct {
    std::string name, want;
  } cases[] = {{"v4.test", "ok 10.1.2.3\n"}, {"v6.test", "ok fd00::1\n"}, {"unknown.test", ""}};
  for (const auto& c : cases) {
    auto r = resolve(c.name, "127.0.0.1");
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    if (c.want.empty()) {
      EXPECT_THAT(r.out, StartsWith("error lookup " + c.name + ": ")) << c.name;
    } else {
      EXPECT_EQ(r.out, c.want) << c.name;
    }
  }
  EXPECT_THAT(resolve("relay.test", "127.0.0.1").out, AnyOf("ok 10.1.2.3\n", "ok fd00::1\n"));
}

// A server that never answers: the lookup gives up after its limit and the
// process ends at once, without waiting for the resolver still blocked.
TEST_F(LocalLookup, GivesUpWithinTheLimit) {
  DnsResponder silent("127.0.0.2", {{{"relay.test", {"10.1.2.3"}}}, {}, true});
  ASSERT_EQ(silent.Error(), "");
  auto r = resolve("relay.test", "127.0.0.2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("error lookup relay.test: no answer within 500 ms"));
  EXPECT_FALSE(silent.Asked().empty());
  // The system resolver alone waits 5 s per try; ThreadSanitizer adds 1 s at exit.
  EXPECT_LT(r.elapsed, std::chrono::seconds(3));
}

}  // namespace
}  // namespace nubix::models::testing
