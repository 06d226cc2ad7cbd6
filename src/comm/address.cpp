/*
 * Converts between host and port, endpoints and their joined text. SplitHostPort removes the
 * brackets that JoinHostPort adds, so a host is held bare in between. Splitting leaves the port as
 * unchecked text; ParsePort is the separate step that turns it into a number.
 */
#include "comm/address.h"

#include <fmt/format.h>

#include <charconv>

namespace nubix::comm {

Result<HostPort> SplitHostPort(std::string_view address) {
  auto fail = [&](std::string_view why) { return Fail(fmt::format("address {}: {}", address, why)); };
  // The last colon separates the port, so "[::1]:80" splits into "[::1]" and "80".
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  HostPort out;
  out.port = std::string(address.substr(colon + 1));
  std::string_view host = address.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    // When the bracket is not the last character, close + 1 is still inside `host`, so the lookup
    // below stays in range.
    if (close != host.size() - 1) {
      // "[::1]x:80" or "[::1]:80:90"
      return fail(address[close + 1] == ':' ? "too many colons in address" : "missing port in address");
    }
    host = host.substr(1, close - 1);
  } else {
    // An IPv6 host without brackets is refused, as its last group could not be told from a port.
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (host.find_first_of("[]") != std::string_view::npos) return fail("unexpected '[' or ']' in address");
  }
  if (out.port.find_first_of("[]") != std::string::npos) return fail("unexpected '[' or ']' in address");
  out.host = std::string(host);
  return out;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

std::optional<std::uint16_t> ParsePort(std::string_view port) {
  std::uint16_t value = 0;
  const char* end = port.data() + port.size();
  auto [stopped, ec] = std::from_chars(port.data(), end, value);
  // from_chars stops at the first character that is no digit, so "80a" is caught by comparing
  // `stopped` with the end; 65536 is reported through ec.
  if (port.empty() || ec != std::errc() || stopped != end) return std::nullopt;
  return value;
}

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  asio::ip::address a = endpoint.address();
  // The mapped check must come first, since the conversion throws for other IPv6 addresses.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return JoinHostPort(a.to_string(), std::to_string(endpoint.port()));
}

}  // namespace nubix::comm
