#pragma once
// The swarm client: what `send` and the default action run.

#include <functional>
#include <string>
#include <vector>

#include "error/error.h"

namespace nubix::swarm {

// The folder received files go to when none is given.
inline constexpr const char* DEFAULT_OUT_DIR = ".";

struct Options {
  std::string RelayAddress;
  std::string Code;
  std::vector<std::string> Files;
  std::string OutDir = DEFAULT_OUT_DIR;  // unused with Stdout
  bool OneTime = false;
  // The room's one file goes to standard output in file order, nothing of it
  // kept on disk or offered to others; a second file ends the run.
  bool Stdout = false;
  // Called from the member loop at least every half second (the command line
  // says there, off a terminal, why nobody is reachable).
  std::function<void()> EveryRound;
};

// Runs the client until it ends: with the one-time option once everything
// known is complete, or with an error.
Result<void> Run(const Options& opts);

// A fresh member id: 16 lowercase hexadecimal digits from 8 random bytes.
std::string randomID();

}  // namespace nubix::swarm
