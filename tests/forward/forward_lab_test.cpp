// Two members behind home routers that map every connection to a random port
// and drop unsolicited inbound traffic, so that neither dials nor a
// simultaneous open join them: through a relay that forwards links the file
// arrives whole; through one that does not, nothing does, and the receiver
// says why nobody is reachable. A lab of network namespaces (scripts/netns.sh):
// the relay on the lab's bridge, each member in a home behind a router of its
// own, both homes of one private range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/file_content.h"
#include "support/process.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"

namespace nubix::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kRelay = "10.77.1.1:9009";  // host 1 of the lab, in a namespace of its own
constexpr auto IP = "/usr/sbin/ip";        // iproute2 (the process helper runs a path, not a name)

class ForwardLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the lab makes network namespaces";
    if (RunProcess({"/bin/sh", "-c", "test -x /usr/sbin/ip && command -v nft"}).status != 0)
      GTEST_SKIP() << "needs iproute2 and nftables (scripts/setup.sh installs them)";
    lab_ = "nxf" + std::to_string(getpid() % 100000);
    auto made = Lab("netns_lab_init " + lab_ +
                    "; netns_host_add 1; netns_host_add 2; netns_host_add 3;"
                    " netns_home_add 2 1 random; netns_home_add 3 1 random");
    ASSERT_EQ(made.status, 0) << made.err;
  }

  void TearDown() override {
    processes_.clear();  // each ends its own child
    if (!lab_.empty()) Lab("netns_lab_remove " + lab_);
  }

  static RunResult Lab(const std::string& commands) {
    return RunProcess(
        {"/bin/bash", "-c", "set -e; source " NUBIX_SOURCE_DIR "/scripts/netns.sh; " + commands}, {}, 60s);
  }

  // nubix with `args` in namespace `ns` of the lab.
  Process& Start(const std::string& ns, std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv{IP, "netns", "exec", lab_ + "-" + ns, NUBIX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    processes_.push_back(std::make_unique<Process>(
        std::move(argv), ProcessOptions{.env = std::move(env), .unset = {"LOGGER"}}));
    return *processes_.back();
  }

  Process& StartRelay(std::vector<std::string> env) {
    auto& relay = Start("h1", {"--debug", "relay", "--port", "9009"}, std::move(env));
    EXPECT_TRUE(relay.WaitFor("starting TCP server on")) << relay.Stderr();
    return relay;
  }

  // A seeder in the home behind host 2 and a one-time receiver in the home
  // behind host 3, of a file of pseudo-random bytes.
  struct Pair {
    Process &seeder, &receiver;
  };
  Pair StartPair() {
    std::mt19937 random(7);
    content_.resize(300'000);
    for (auto& c : content_) c = static_cast<char>(random());
    {
      std::ofstream out(dir_ / "small.bin", std::ios::binary);
      out << content_;
    }
    std::filesystem::create_directories(dir_.path / "in");
    const std::string code = "4242-forward-lab-" + std::to_string(getpid());
    auto& seeder = Start("h2-1", {"--relay", kRelay, "send", "--code", code, dir_ / "small.bin"});
    auto& receiver = Start("h3-1", {"--relay", kRelay, "--out", dir_ / "in", "--one-time", code});
    return {seeder, receiver};
  }

  std::string lab_;
  TempDir dir_;
  std::string content_;
  std::vector<std::unique_ptr<Process>> processes_;
};

TEST_F(ForwardLab, ThroughARelayThatForwardsTheFileArrives) {
  auto& relay = StartRelay({"NUBIX_RELAY_FORWARD=1"});
  ASSERT_TRUE(relay.WaitFor("forwarding links: at most")) << relay.Stderr();
  auto [seeder, receiver] = StartPair();
  auto status = receiver.Wait(60s * SANITIZER_SLOWDOWN);
  ASSERT_EQ(status, 0) << receiver.Stderr() << "\n--- seeder\n"
                       << seeder.Stderr() << "\n--- relay\n"
                       << relay.Stderr();
  EXPECT_EQ(ReadFileContent(dir_.path / "in" / "small.bin"), content_);
  EXPECT_NE(receiver.Stderr().find("through the relay (forwarded)"), std::string::npos) << receiver.Stderr();
  EXPECT_NE(relay.Stderr().find("forwarding a link between"), std::string::npos);
}

TEST_F(ForwardLab, ThroughARelayThatDoesNotForwardNothingArrivesAndTheReceiverSaysWhy) {
  auto& relay = StartRelay({});
  auto [seeder, receiver] = StartPair();
  ASSERT_TRUE(receiver.WaitFor("nobody reachable for 30 s", Process::Stream::err, 60s * SANITIZER_SLOWDOWN))
      << receiver.Stderr() << "\n--- relay\n"
      << relay.Stderr();
  EXPECT_EQ(receiver.Stderr().find("connected to peer"), std::string::npos) << receiver.Stderr();
  EXPECT_EQ(seeder.Stderr().find("connected to peer"), std::string::npos) << seeder.Stderr();
  EXPECT_FALSE(std::filesystem::exists(dir_.path / "in" / "small.bin"));
}

}  // namespace
}  // namespace nubix::testing
