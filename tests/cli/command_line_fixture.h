#pragma once
// Runs the nubix command line in-process with recording stand-ins for the
// swarm client, the relay, the code phrase generator and the look-up of the
// default relays (which give DEFAULT_RELAY and DEFAULT_RELAY6 as they are at
// the call), in a clean environment (no NUBIX_*/proxy variables, empty
// default relays).

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "models/defaults.h"

namespace nubix::cli {

// Tests compare this text exactly, so a change of format breaks their expectations. Files f and g
// give "files=[f,g]"; stdout appears only when set.
inline std::string Describe(const swarm::Options& o) {
  std::string files;
  for (const auto& f : o.Files) files += (files.empty() ? "" : ",") + f;
  return "swarm relay=" + o.RelayAddress + " code=" + o.Code + " files=[" + files + "] out=" + o.OutDir +
         " one-time=" + (o.OneTime ? "true" : "false") + (o.Stdout ? " stdout=true" : "");
}

struct Outcome {
  Result<void> result;
  std::string out;
  std::vector<std::string> calls;    // described swarm and relay calls, in order
  std::vector<std::string> lookups;  // "relay", "relay6": the defaults asked for, in order
};

// Stand-ins that record into `o` and look nothing up.
inline Services RecordingServices(Outcome& o) {
  Services services;
  services.RunSwarm = [&o](const swarm::Options& opts) -> Result<void> {
    o.calls.push_back(Describe(opts));
    return {};
  };
  services.RunRelay = [&o](const std::string& level, const std::string& host,
                           const std::string& port) -> Result<void> {
    o.calls.push_back("relay level=" + level + " host=" + host + " port=" + port);
    return {};
  };
  services.CheckSend = [](const swarm::Options&) -> Result<void> { return {}; };
  services.NewCodePhrase = [] { return std::string("fresh-code"); };
  services.DefaultRelay = [&o] {
    o.lookups.push_back("relay");
    return models::DEFAULT_RELAY;
  };
  services.DefaultRelay6 = [&o] {
    o.lookups.push_back("relay6");
    return models::DEFAULT_RELAY6;
  };
  return services;
}

class CommandLineTest : public ::testing::Test {
 protected:
  static constexpr const char* VARIABLES[] = {"NUBIX_RELAY", "NUBIX_RELAY6", "NUBIX_PORT", "SOCKS5_PROXY",
                                              "HTTP_PROXY"};

  void SetUp() override {
    for (const char* name : VARIABLES) {
      const char* v = std::getenv(name);
      // An unset variable is kept as nullopt, distinct from an empty one, so that TearDown can
      // unset it again; the order is that of VARIABLES.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    savedRelay_ = models::DEFAULT_RELAY;
    savedRelay6_ = models::DEFAULT_RELAY6;
    savedVersion_ = Version;
    models::DEFAULT_RELAY.clear();
    models::DEFAULT_RELAY6.clear();
    Version = "v0.1.0";
  }

  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(VARIABLES[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(VARIABLES[i]);
      }
    }
    models::DEFAULT_RELAY = savedRelay_;
    models::DEFAULT_RELAY6 = savedRelay6_;
    Version = savedVersion_;
  }

  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), "nubix");
    Outcome o;
    std::ostringstream out;
    o.result = RunApp(NewApp(out, RecordingServices(o)), args);
    o.out = out.str();
    return o;
  }

 private:
  std::vector<std::optional<std::string>> saved_;
  std::string savedRelay_, savedRelay6_, savedVersion_;
};

}  // namespace nubix::cli
