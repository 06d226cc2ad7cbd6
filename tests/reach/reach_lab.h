#pragma once
// A reach lab of the test's own (scripts/reach_lab.sh): a relay and members
// on an internet of network namespaces, behind nftables routers; the lab's
// namespaces and every process in them go with the test. Building a lab
// needs root: the test is skipped otherwise.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace nubix::testing {

namespace fs = std::filesystem;

// The relay's address on the lab's internet.
inline constexpr const char* LAB_RELAY = "203.0.113.10:9009";

class ReachLab : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the lab of `hosts` ("relay", "pub", "ROUTER[:M]": the script's
  // notation).
  void Build(const std::vector<std::string>& hosts);
  // `nubix --debug relay` on the relay's host, with `env` added.
  void StartRelay(std::vector<std::string> env = {});
  // Kills the relay (SIGKILL: no goodbye to its members) and waits for its end.
  void StopRelay();
  Process& Relay() { return *relay_; }

  // Starts `nubix --debug --relay LAB_RELAY args...` on `host` ("pub" or
  // "ROUTER.M") in root()/dir, which is also its HOME, with `env` added.
  std::unique_ptr<Process> Member(const std::string& dir, const std::string& host,
                                  std::vector<std::string> args, std::vector<std::string> env = {});

  // The router forgets every connection it tracks, as on a reboot.
  void Flush(const std::string& router);
  // The router's WAN carries `rate` (tc notation) each way.
  void Shape(const std::string& router, const std::string& rate);
  // The router's WAN delays each packet `ms` each way.
  void Delay(const std::string& router, int ms);

  // A file of `size` pseudo-random bytes in root()/dir.
  fs::path MakeFile(const std::string& dir, const std::string& name, std::int64_t size, unsigned seed);

  const fs::path& root() const { return root_; }

 private:
  std::string ns(const std::string& host) const { return prefix_ + "-" + host; }
  void lab(std::vector<std::string> args);

  std::string prefix_;
  fs::path root_;
  std::unique_ptr<Process> relay_;
};

}  // namespace nubix::testing
