#pragma once

namespace nubix::models {

// The start-up step, run once before anything else: log output to standard
// error at level "info", the raw-argument scan, and the default relay addresses.
void Startup(int argc, char** argv);

}  // namespace nubix::models
