/*
 * Runs the tests inside a separate network namespace, entered first because that step needs a
 * single-threaded process; if it fails, no test runs.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/pool.h"
#include "support/isolated_network.h"

int main(int argc, char** argv) {
  std::string why = nubix::testing::EnterIsolatedNetwork();
  if (!why.empty()) {
    std::fprintf(stderr, "cannot isolate the test's network: %s\n", why.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  nubix::runtime::Shutdown();  // as in test_main.cpp
  return status;
}
