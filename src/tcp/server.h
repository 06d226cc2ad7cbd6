#pragma once
// The relay server.

#include <string>

#include "error/error.h"

namespace nubix::tcp {

// Runs a relay on host:port until accepting fails.
Result<void> Run(const std::string& debugLevel, const std::string& host, const std::string& port);

}  // namespace nubix::tcp
