#include <gtest/gtest.h>

#include <cstdio>

#include "support/isolated_network.h"

int main(int argc, char** argv) {
  std::string why = nubix::testing::EnterIsolatedNetwork();
  if (!why.empty()) {
    std::fprintf(stderr, "cannot isolate the test's network: %s\n", why.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
