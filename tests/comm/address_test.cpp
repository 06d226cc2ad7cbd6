// Address texts: splitting host:port, joining it, reading a port.

#include "comm/address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nubix::comm {
namespace {

// An empty error text marks a case that must succeed. Brackets are stripped from the host, while a
// zone such as %eth0 stays in it. A host with colons needs the brackets: in "a:b:c" nothing tells
// where the port starts. Each error text repeats the whole input.
TEST(Addresses, SplitHostPort) {
  struct Case {
    std::string address, host, port, error;
  };
  for (const Case& c : {Case{"1.2.3.4:9009", "1.2.3.4", "9009", ""}, Case{"[::1]:80", "::1", "80", ""},
                        Case{":9009", "", "9009", ""}, Case{"relay.example:1", "relay.example", "1", ""},
                        Case{"[fe80::1%eth0]:5", "fe80::1%eth0", "5", ""},
                        Case{"host", "", "", "address host: missing port in address"},
                        Case{"a:b:c", "", "", "address a:b:c: too many colons in address"},
                        Case{"[::1:80", "", "", "address [::1:80: missing ']' in address"},
                        Case{"[::1]:80:90", "", "", "address [::1]:80:90: too many colons in address"}}) {
    auto r = SplitHostPort(c.address);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.address << ": " << r.error().Message();
      EXPECT_EQ(r->host, c.host) << c.address;
      EXPECT_EQ(r->port, c.port) << c.address;
    } else {
      ASSERT_FALSE(r.has_value()) << c.address;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

// A colon in the host decides about the brackets; an empty host gets none and yields ":9009".
TEST(Addresses, JoinHostPortBracketsHostsWithAColon) {
  struct Case {
    std::string host, port, want;
  };
  for (const Case& c : {Case{"10.0.0.1", "9009", "10.0.0.1:9009"}, Case{"::1", "9009", "[::1]:9009"},
                        Case{"fe80::1%eth0", "5", "[fe80::1%eth0]:5"}, Case{"", "9009", ":9009"},
                        Case{"relay.example", "0", "relay.example:0"}}) {
    std::string joined = JoinHostPort(c.host, c.port);
    EXPECT_EQ(joined, c.want);
    // Splitting must undo joining, so each joined text is also taken apart again and compared with
    // its inputs.
    auto split = SplitHostPort(joined);
    ASSERT_TRUE(split.has_value()) << joined << ": " << split.error().Message();
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
  }
}

// Leading zeros are allowed, so "0080" is 80, but signs, blanks and trailing letters are not. Too
// large a number must be refused and not wrapped: 65536 would become 0 in 16 bits, and 99999999999
// does not even fit in 32.
TEST(Addresses, ParsePortTakesOnlyDecimalDigitsUpTo65535) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> want;
  };
  for (const Case& c :
       {Case{"0", 0}, Case{"9009", 9009}, Case{"65535", 65535}, Case{"0080", 80}, Case{"", std::nullopt},
        Case{"65536", std::nullopt}, Case{"99999999999", std::nullopt}, Case{"-1", std::nullopt},
        Case{"+80", std::nullopt}, Case{" 80", std::nullopt}, Case{"80 ", std::nullopt},
        Case{"80a", std::nullopt}, Case{"http", std::nullopt}}) {
    EXPECT_EQ(ParsePort(c.text), c.want) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace nubix::comm
