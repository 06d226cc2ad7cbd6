/*
 * Checks which joins are accepted and what text a refused one gets back. The address check yields
 * nothing for a usable address and otherwise the fault. The join check parses the JSON body, wants
 * the join type, a room and an id, and passes on the address fault as its own error.
 */
#include "tcp/join_rules.h"

#include <gtest/gtest.h>

namespace nubix::tcp {
namespace {

// Length comes before form, and faults of length or characters do not repeat the address; only a
// short, printable one is quoted.
TEST(JoinRules, AddressesAreEmptyOrHostAndPortOfAFewHundredBytes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {":4242", std::nullopt},  // no outward address found
      {"10.77.0.1:4242", std::nullopt},
      {"[fe80::1%eth0]:65535", std::nullopt},
      {"relay.example.org:0", std::nullopt},
      {std::string(290, 'h') + ":65535", std::nullopt},  // 296 bytes
      {std::string(295, 'h') + ":65535", "address of 301 bytes is longer than 300"},
      {std::string(40 << 20, 'a') + ":1", "address of 41943042 bytes is longer than 300"},
      {"10.77.0.1", "address 10.77.0.1: missing port in address"},
      {"10.77.0.1:", "address 10.77.0.1:: invalid port"},
      {"10.77.0.1:65536", "address 10.77.0.1:65536: invalid port"},
      {"10.77.0.1:+80", "address 10.77.0.1:+80: invalid port"},
      {"10.77.0.1:000080", "address 10.77.0.1:000080: invalid port"},
      {"a b:1", "address holds a character that is not printable ASCII"},
      {"a\nb:1", "address holds a character that is not printable ASCII"},
      {"caf\xc3\xa9:1", "address holds a character that is not printable ASCII"},
  };
  // Cut to 40 characters because one case is 40 MiB long.
  for (const auto& [addr, fault] : cases) EXPECT_EQ(addressFault(addr), fault) << addr.substr(0, 40);
}

// (The relay reads a join at MAX_JOIN_BYTES at most: tests/e2e/relay_test.cpp.)
TEST(JoinRules, AJoinHasARoomAnIdAndAValidAddress) {
  auto join = [](std::string room, std::string id, std::string addr) {
    return EncodeControlMessage({"join", std::move(room), {std::move(id), std::move(addr)}, {}});
  };
  EXPECT_TRUE(validJoin(join("r", "a", "10.77.0.1:1")));
  EXPECT_TRUE(validJoin(join("r", "a", "")));
  EXPECT_EQ(validJoin(join("", "a", ":1")).error(), "<nil>");
  EXPECT_EQ(validJoin(join("r", "", ":1")).error(), "<nil>");
  // It has a room and an id, so its type is what gets it refused.
  EXPECT_EQ(validJoin(R"({"type":"peers","room":"r","peer":{"id":"a"}})").error(), "<nil>");
  EXPECT_EQ(validJoin(join("r", "a", "nohost")).error(), "address nohost: missing port in address");
  EXPECT_FALSE(validJoin("{").error().empty());
}

}  // namespace
}  // namespace nubix::tcp
