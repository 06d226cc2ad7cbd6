#include "swarm/send_stops.h"

#include <gtest/gtest.h>

#include <string>

namespace nubix::swarm {
namespace {

TEST(SendStops, StopsAChunkFromWhenItIsTakenUntilItIsDone) {
  sendStops s;
  // Never taken, or done already: ignored.
  EXPECT_FALSE(s.Stop("f:0"));
  s.Taken("f:0");
  ASSERT_TRUE(s.Begin("f:0"));
  EXPECT_FALSE(s.Stopped());
  // Under way: stopped from then on.
  EXPECT_TRUE(s.Stop("f:0"));
  EXPECT_TRUE(s.Stopped());
  s.End();
  EXPECT_FALSE(s.Stop("f:0"));
  s.Taken("f:0");
  EXPECT_TRUE(s.Begin("f:0")) << "asked again after it was stopped";
  s.End();
  // Taken and waiting for the sender while another is under way: not begun at all.
  s.Taken("f:1");
  s.Taken("f:2");
  ASSERT_TRUE(s.Begin("f:1"));
  EXPECT_TRUE(s.Stop("f:2"));
  EXPECT_FALSE(s.Stopped()) << "a stop of another chunk leaves the one under way alone";
  s.End();
  EXPECT_FALSE(s.Begin("f:2"));
  s.End();
  // One that could not be read is no longer taken.
  s.Taken("f:3");
  s.Dropped("f:3");
  EXPECT_FALSE(s.Stop("f:3"));
}

}  // namespace
}  // namespace nubix::swarm
