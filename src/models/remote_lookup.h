#pragma once
// The built-in stub resolver: asks one given DNS server directly.

#include <string>

#include "error/error.h"

namespace nubix::models {

// The first address of `address` (A and AAAA asked) from the server `dns`
// (an IP address, IPv6 in brackets or bare) at port 53, whatever servers the
// system's configuration names; within lookupTimeLimit in all.
Result<std::string> remoteLookupIP(const std::string& address, const std::string& dns);

}  // namespace nubix::models
