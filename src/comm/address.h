#pragma once
// Network addresses as text: host and port joined by a colon, an IPv6 host in
// square brackets.

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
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

// "host:port", a host that contains a colon (IPv6) put in square brackets;
// an empty host gives ":port".
std::string JoinHostPort(std::string_view host, std::string_view port);

// A port given as text: decimal digits only, naming 0 to 65535 (0 asks the
// system to choose). Nothing for anything else (empty, a sign, blanks,
// letters, 65536 or more).
std::optional<std::uint16_t> ParsePort(std::string_view port);

// host:port of an endpoint, an IPv6 host in brackets; an IPv4-mapped IPv6
// address is shown as IPv4 (as a dual-stack listener reports IPv4 peers).
std::string EndpointText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace nubix::comm
