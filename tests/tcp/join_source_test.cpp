/*
 * Checks the text a connecting address is counted under: IPv4, also when mapped into IPv6, stands
 * for itself, while IPv6 addresses with the same first 64 bits share one /64 prefix.
 */
#include "tcp/join_source.h"

#include <gtest/gtest.h>

namespace nubix::tcp {
namespace {

TEST(JoinSource, IPv4CountsAsItselfAndIPv6ByItsSlash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // a dual-stack listener's IPv4 peer
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"fe80::1:2:3:4", "fe80::/64"},
  };
  for (const auto& [from, source] : cases)
    EXPECT_EQ(JoinSource(asio::ip::make_address(from)), source) << from;
}

}  // namespace
}  // namespace nubix::tcp
