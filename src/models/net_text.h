#pragma once
// Address texts shared by the resolvers and the start-up step.

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace nubix::models {

// The numeric text of an IPv4 or IPv6 socket address; empty for other families.
std::string addressText(const sockaddr* address);

// "address:port", with an address that contains a colon put in brackets first.
std::string joinHostPort(std::string_view address, std::string_view port);

}  // namespace nubix::models
