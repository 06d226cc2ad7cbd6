// The GoogleTest main of the test binaries that run in the machine's own
// network (isolated_main.cpp is the other one).
#include <gtest/gtest.h>

#include "runtime/pool.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  // Stop the task pool before static objects are destroyed: tasks still
  // parked in it (a relay's, a connection's) must not run against them.
  nubix::runtime::Shutdown();
  return status;
}
