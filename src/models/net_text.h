#pragma once
// The numeric text of a socket address, shared by the resolvers.

#include <sys/socket.h>

#include <string>

namespace nubix::models {

// The numeric text of an IPv4 or IPv6 socket address; empty for other families.
std::string addressText(const sockaddr* address);

}  // namespace nubix::models
