/*
 * Runs a relay on a loopback port and starts member processes pointed at it, each in a folder
 * under one temporary root. SetUp makes the root, then picks the port, and only then starts the
 * relay, which reads that port and relayEnv_. The port and address outlive the relay process, so a
 * relay stopped and started again is found by the members at the same place.
 */
#include "support/room_fixture.h"

#include <signal.h>

#include "support/random_file.h"

namespace nubix::testing {

void RoomFixture::SetUp() {
  std::string tmpl = (fs::temp_directory_path() / "nubix-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  relayPort_ = FreePort();
  relayAddress_ = "127.0.0.1:" + std::to_string(relayPort_);
  StartRelay();
}

void RoomFixture::StartRelay() {
  relay_ = std::make_unique<Process>(
      std::vector<std::string>{NUBIX_BINARY, "relay", "--port", std::to_string(relayPort_)},
      ProcessOptions{.env = relayEnv_});
  ASSERT_TRUE(relay_->WaitFor("starting TCP server on")) << relay_->Stderr();
  ASSERT_TRUE(WaitUntilListening(relayPort_)) << relay_->Stderr();
}

void RoomFixture::StopRelay() {
  relay_->Signal(SIGKILL);
  // Waiting for the end means the old process has let go of the port before a later StartRelay
  // binds it again.
  ASSERT_TRUE(relay_->Wait().has_value());
  relay_.reset();
}

void RoomFixture::TearDown() {
  relay_.reset();
  fs::remove_all(root_);
}

std::unique_ptr<Process> RoomFixture::Member(const std::string& dir, std::vector<std::string> args,
                                             std::vector<std::string> env, std::optional<std::string> input) {
  fs::create_directories(root_ / dir);
  std::vector<std::string> argv{NUBIX_BINARY, "--relay", relayAddress_};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Process>(argv, ProcessOptions{.env = std::move(env),
                                                        .unset = {"LOGGER"},
                                                        .cwd = (root_ / dir).string(),
                                                        .input = std::move(input)});
}

fs::path RoomFixture::MakeFile(const std::string& dir, const std::string& name, std::int64_t size,
                               unsigned seed) {
  fs::create_directories(root_ / dir);
  fs::path path = root_ / dir / name;
  WriteRandomFile(path, size, seed);
  return path;
}

bool RoomFixture::SameContent(const fs::path& a, const fs::path& b) {
  // cmp exits with 0 only for identical files, so a missing file counts as different content.
  return RunProcess({"/usr/bin/cmp", "-s", a.string(), b.string()}).status == 0;
}

}  // namespace nubix::testing
