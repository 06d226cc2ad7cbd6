#pragma once
// One IP address of a host name, through the resolver that INTERNAL_DNS selects.

#include <string>
#include <vector>

#include "error/error.h"

namespace nubix::models {

// The system resolver, or with INTERNAL_DNS the built-in one against publicDNS.
Result<std::string> lookup(const std::string& address);

// Asks every server of `servers` at once, one detached thread each, and returns
// the first non-empty answer to arrive; the others end on their own within
// lookupTimeLimit. Fails only when every server answered without an address.
Result<std::string> lookupFrom(const std::string& address, const std::vector<std::string>& servers);

}  // namespace nubix::models
