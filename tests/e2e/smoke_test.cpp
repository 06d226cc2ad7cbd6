/*
 * Lists the network interfaces with ip and passes only if loopback is there and nothing
 * Ethernet-like is.
 */
#include <gtest/gtest.h>

#include "support/process.h"

namespace nubix::testing {
namespace {

TEST(Isolation, OnlyLoopbackIsReachable) {
  auto r = RunProcess({"/usr/sbin/ip", "-o", "link"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("lo:"), std::string::npos);
  // The search also hits the "link/ether" that ip prints, so an Ethernet device under another name
  // fails too.
  EXPECT_EQ(r.out.find("eth"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace nubix::testing
