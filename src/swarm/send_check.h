#pragma once
// What `send` checks before it shows the code phrase, so that the phrase is
// shown only for a run that can start: every path given can be read (a file
// opened, a folder listed), standard input is named once and under a name a
// receiver takes, with a temporary folder that can be written and is not
// full, and the relay takes a connection (closed at once: the member joins
// once its files are hashed, so that its manifest is ready when links start).
// Hashing, and keeping standard input, come after.

#include <string>
#include <vector>

#include "error/error.h"
#include "swarm/client.h"

namespace nubix::swarm {

Result<void> CheckSend(const Options& opts);

// Standard input may be seeded once: a second read would find it at its end.
Result<void> CheckStandardInputOnce(const std::vector<std::string>& files);

}  // namespace nubix::swarm
