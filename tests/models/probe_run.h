#pragma once
// Runs the models probe program (see probe/models_probe.cpp) with a chosen
// argv (argv[0] included), environment and working folder, optionally in a
// mount namespace of its own with a test file bind-mounted over
// /etc/resolv.conf.

#include <chrono>
#include <string>
#include <vector>

namespace nubix::models::testing {

struct ProbeRun {
  std::vector<std::string> argv = {"models_probe"};
  std::vector<std::string> env;  // "NAME=value"; the config and log variables are cleared first
  std::string cwd;
  std::string resolvConf;  // a file to mount over /etc/resolv.conf, or empty
};

struct ProbeResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it had to be killed
  std::string out, err;
  std::chrono::milliseconds elapsed{0};
};

ProbeResult RunProbe(const ProbeRun& run);

}  // namespace nubix::models::testing
