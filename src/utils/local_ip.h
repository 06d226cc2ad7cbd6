#pragma once
// This machine's outward address: the source address that the routing table
// picks for traffic to the internet.

#include <string>

namespace nubix::utils {

// The local IPv4 address, in dotted decimal notation, of the route towards
// 8.8.8.8, found with a UDP socket connected there (which sends nothing).
// Empty, after logging the error at error level, when there is no such route.
std::string LocalIP();

}  // namespace nubix::utils
