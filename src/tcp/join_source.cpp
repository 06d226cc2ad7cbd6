/*
 * Reduces an address to a text key, so that connections counted as one source give equal strings.
 */
#include "tcp/join_source.h"

#include <algorithm>

namespace nubix::tcp {

std::string JoinSource(const asio::ip::address& from) {
  if (from.is_v4()) return from.to_v4().to_string();
  auto v6 = from.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  // Clears the low 64 bits: 2001:db8:1:2::7 becomes 2001:db8:1:2::/64.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace nubix::tcp
