#pragma once

#include <string>

#include "error/error.h"

namespace nubix::models {

// The start-up step, run once before anything else: log output to standard
// error at level "info", the raw-argument scan for --internal-dns and
// --remember, the marker file, and the default relay addresses.
void Startup(int argc, char** argv);

// The marker file "internal-dns" in the configuration folder (see GetConfigDir).
Result<std::string> getConfigFile(bool requireValidPath);

}  // namespace nubix::models
