#pragma once
// Network addresses as text: host and port joined by a colon, an IPv6 host in
// square brackets.

#include <asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::comm {

struct HostPort {
  std::string host;  // without brackets; may be empty
  std::string port;
};

// Splits "host:port", "[v6]:port" or ":port". Errors name the address:
// "address <a>: missing port in address", "address <a>: too many colons in
// address", "address <a>: missing ']' in address", ...
Result<HostPort> SplitHostPort(std::string_view address);

// host:port of an endpoint, an IPv6 host in brackets; an IPv4-mapped IPv6
// address is shown as IPv4 (as a dual-stack listener reports IPv4 peers).
std::string EndpointText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace nubix::comm
