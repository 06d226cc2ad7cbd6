#pragma once

#include <string>

#include "error/error.h"

namespace nubix::models {

// The start-up step, run once before anything else: log output to standard
// error at level "info", the raw-argument scan for --internal-dns and
// --remember and the marker file. The default relay addresses are resolved
// later, when first needed (see default_relays.h).
void Startup(int argc, char** argv);

// The marker file "internal-dns" in the configuration folder (see GetConfigDir).
Result<std::string> getConfigFile(bool requireValidPath);

}  // namespace nubix::models
