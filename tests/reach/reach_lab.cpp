/*
 * Gives each test a network of its own: SetUp picks a namespace prefix and a scratch directory,
 * Build has the lab script create the namespaces, and StartRelay and Member run nubix inside them
 * through `ip netns exec`. The prefix ties the steps together, as script calls and namespace names
 * are formed from it. Build comes before whatever runs in the lab or alters it; TearDown ends the
 * relay, then the namespaces, then the directory.
 */
#include "reach/reach_lab.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/random_file.h"

namespace nubix::testing {
namespace {

constexpr const char* IP = "/usr/sbin/ip";
constexpr const char* LAB_SCRIPT = NUBIX_SOURCE_DIR "/scripts/reach_lab.sh";

std::string relayPort() {
  std::string address = LAB_RELAY;
  return address.substr(address.rfind(':') + 1);
}

}  // namespace

void ReachLab::SetUp() {
  if (geteuid() != 0) GTEST_SKIP() << "the reach lab needs root (network namespaces, nftables)";
  static std::atomic<int> labs{0};
  // The pid keeps test processes running side by side apart, the counter the tests within one
  // process: nxt4711-0, then nxt4711-1.
  prefix_ = "nxt" + std::to_string(getpid()) + "-" + std::to_string(labs++);
  std::string tmpl = (fs::temp_directory_path() / "nubix-reach-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
}

void ReachLab::TearDown() {
  // After a skip in SetUp the prefix is still empty: there is no lab to take down.
  if (prefix_.empty()) return;
  relay_.reset();
  auto down = RunProcess({"/bin/bash", LAB_SCRIPT, "down", prefix_});
  EXPECT_EQ(down.status, 0) << down.err;
  fs::remove_all(root_);
}

void ReachLab::lab(std::vector<std::string> args) {
  args.insert(args.begin(), {"/bin/bash", LAB_SCRIPT});
  auto r = RunProcess(args);
  // A failure returns from this function only, so tests wrap its callers in
  // ASSERT_NO_FATAL_FAILURE. args[2] is the script's subcommand, behind the two words inserted
  // above.
  ASSERT_EQ(r.status, 0) << "reach lab " << args[2] << ": " << r.err;
}

void ReachLab::Build(const std::vector<std::string>& hosts) {
  std::vector<std::string> args{"up", prefix_};
  args.insert(args.end(), hosts.begin(), hosts.end());
  lab(std::move(args));
}

void ReachLab::StartRelay(std::vector<std::string> env) {
  // The new process is made before the assignment destroys the old one, so a restart needs
  // StopRelay first to free the port.
  relay_ = std::make_unique<Process>(std::vector<std::string>{IP, "netns", "exec", ns("relay"), NUBIX_BINARY,
                                                              "--debug", "relay", "--port", relayPort()},
                                     ProcessOptions{.env = std::move(env), .unset = {"LOGGER"}});
  ASSERT_TRUE(relay_->WaitFor("starting TCP server on")) << relay_->Stderr();
  // The line comes just before the listener does.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // With -H ss prints no header, so the output is empty until a socket listens on the port.
  while (RunProcess({IP, "netns", "exec", ns("relay"), "/usr/bin/ss", "-Hltn", "sport = :" + relayPort()})
             .out.empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the relay does not listen: " << relay_->Stderr();
    std::this_thread::sleep_for(20ms);
  }
}

void ReachLab::StopRelay() {
  relay_->Signal(SIGKILL);
  ASSERT_TRUE(relay_->Wait().has_value());
}

std::unique_ptr<Process> ReachLab::Member(const std::string& dir, const std::string& host,
                                          std::vector<std::string> args, std::vector<std::string> env) {
  fs::create_directories(root_ / dir);
  std::vector<std::string> argv{IP, "netns", "exec", ns(host), NUBIX_BINARY, "--debug", "--relay", LAB_RELAY};
  argv.insert(argv.end(), args.begin(), args.end());
  env.push_back("HOME=" + (root_ / dir).string());
  return std::make_unique<Process>(
      argv, ProcessOptions{.env = std::move(env), .unset = {"LOGGER"}, .cwd = (root_ / dir).string()});
}

void ReachLab::Flush(const std::string& router) { lab({"flush", prefix_, router}); }

void ReachLab::Shape(const std::string& router, const std::string& rate) {
  lab({"shape", prefix_, router, rate});
}

void ReachLab::Delay(const std::string& router, int ms) {
  lab({"delay", prefix_, router, std::to_string(ms)});
}

fs::path ReachLab::MakeFile(const std::string& dir, const std::string& name, std::int64_t size,
                            unsigned seed) {
  fs::create_directories(root_ / dir);
  fs::path path = root_ / dir / name;
  WriteRandomFile(path, size, seed);
  return path;
}

}  // namespace nubix::testing
