#pragma once
// The default relay addresses, resolved when first asked for: a run that is
// given its relay, or that runs one, looks no name up.

#include <string>

namespace nubix::models {

// DEFAULT_RELAY resolved through lookup and joined with DEFAULT_PORT (empty
// when resolution fails), at the first call only; later calls return it.
const std::string& DefaultRelay();

// The same for DEFAULT_RELAY6.
const std::string& DefaultRelay6();

}  // namespace nubix::models
