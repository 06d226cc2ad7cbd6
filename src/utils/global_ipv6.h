#pragma once
// This machine's global IPv6 addresses, which a member advertises beside its
// outward IPv4 address: a peer behind another router reaches it through its
// firewall only there, since no address translation stands between them.

#include <string>
#include <vector>

namespace nubix::utils {

// The global unicast IPv6 addresses of the interfaces that are up (2000::/3:
// neither loopback, link-local, unique-local nor mapped), in the order the
// system lists them, without brackets.
std::vector<std::string> GlobalIPv6();

}  // namespace nubix::utils
