// A member that others are listed to but that links with none of them says,
// off a terminal, once, what that usually means: a member of the room is
// listed at a port of loopback where nobody listens, so every dial fails.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "hostile/hostile_peer.h"
#include "support/process.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"

namespace nubix::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* CODE = "0123-nobody-listens-there";
constexpr const char* HINT = "nobody reachable for 30 s: ";

struct RelayCase {
  const char* what;
  std::vector<std::string> relayEnv;
  const char* said;  // what the hint says of this relay
};

class UnreachableHint : public ::testing::TestWithParam<RelayCase> {};

TEST_P(UnreachableHint, OneLineSaysWhyOnce) {
  const auto& c = GetParam();
  int port = FreePort();
  Process relay({NUBIX_BINARY, "relay", "--port", std::to_string(port)},
                ProcessOptions{.env = c.relayEnv, .unset = {"LOGGER"}});
  ASSERT_TRUE(WaitUntilListening(port)) << relay.Stderr();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  auto listed = hostile::RelayMember::Join(address, CODE, "127.0.0.1:" + std::to_string(FreePort()));
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();

  TempDir dir;
  Process member({NUBIX_BINARY, "--relay", address, "--one-time", CODE},
                 ProcessOptions{.unset = {"LOGGER", "NUBIX_WIRE"}, .cwd = dir.path.string()});
  ASSERT_TRUE(member.WaitFor(HINT, Process::Stream::err, 60s * SANITIZER_SLOWDOWN)) << member.Stderr();
  ASSERT_TRUE(member.WaitFor(c.said)) << member.Stderr();
  member.Signal(SIGTERM);
  member.WaitForStreamsClosed();
  const auto err = member.Stderr();
  EXPECT_EQ(err.find(HINT), err.rfind(HINT)) << "said more than once:\n" << err;
  const auto start = err.rfind('\n', err.find(HINT));
  EXPECT_EQ(err.compare(start == std::string::npos ? 0 : start + 1, 7, "[info]\t"), 0)
      << "not at info level:\n"
      << err;
}

INSTANTIATE_TEST_SUITE_P(
    Relays, UnreachableHint,
    ::testing::Values(RelayCase{"extended", {}, "the dials the relay coordinated did not get through"},
                      RelayCase{
                          "plain", {"NUBIX_WIRE=plain"}, "through a relay that coordinates their dials"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace nubix::testing
