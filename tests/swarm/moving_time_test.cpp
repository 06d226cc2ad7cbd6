#include "swarm/moving_time.h"

#include <gtest/gtest.h>

namespace nubix::swarm {
namespace {

using namespace std::chrono_literals;

// Chunks a second apart for 10 s, a minute of nothing, then 5 s more: 15 s
// of moving; the idle minute counts for nothing.
TEST(MovingTime, SumsShortGapsOnly) {
  MovingTime t;
  const auto start = MovingTime::Clock::now();
  EXPECT_EQ(t.Seconds(), 0);
  for (int s = 0; s <= 10; ++s) t.Moved(start + std::chrono::seconds(s));
  for (int s = 70; s <= 75; ++s) t.Moved(start + std::chrono::seconds(s));
  EXPECT_DOUBLE_EQ(t.Seconds(), 15);
  // A gap at the limit still counts; one past it does not.
  t.Moved(start + 75s + MovingTime::IDLE_GAP);
  t.Moved(start + 75s + 3 * MovingTime::IDLE_GAP);
  EXPECT_DOUBLE_EQ(t.Seconds(), 15 + 5);
}

}  // namespace
}  // namespace nubix::swarm
