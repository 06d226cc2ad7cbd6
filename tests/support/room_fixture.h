#pragma once
// A relay of the test's own and helpers to run nubix members against it, each
// in a folder of its own under a temporary root.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace nubix::testing {

namespace fs = std::filesystem;

class RoomFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts `nubix --relay <relay> args...` in root()/dir (made if missing),
  // with `env` ("NAME=value") added to the environment and `input`, if any,
  // piped into its standard input.
  std::unique_ptr<Process> Member(const std::string& dir, std::vector<std::string> args,
                                  std::vector<std::string> env = {},
                                  std::optional<std::string> input = std::nullopt);

  // A file of `size` pseudo-random bytes (never an all-zero chunk) in root()/dir.
  fs::path MakeFile(const std::string& dir, const std::string& name, std::int64_t size, unsigned seed);

  static bool SameContent(const fs::path& a, const fs::path& b);

  // Kills the relay (SIGKILL: no goodbye to its members) and waits for its end.
  void StopRelay();
  // Starts the relay again on its port.
  void StartRelay();

  const fs::path& root() const { return root_; }
  const std::string& relay() const { return relayAddress_; }

  // Added to the relay's environment ("NAME=value"); a fixture sets it before SetUp.
  std::vector<std::string> relayEnv_;

 private:
  fs::path root_;
  int relayPort_ = 0;
  std::string relayAddress_;
  std::unique_ptr<Process> relay_;
};

}  // namespace nubix::testing
