/*
 * Checks the text forms of sizes, rates and durations against tables of exact strings, then drives
 * a rate meter with made-up time points, so nothing here has to sleep.
 */
#include "ui/units.h"

#include <gtest/gtest.h>

#include "ui/rate_meter.h"

namespace nubix::ui {
namespace {

TEST(Units, BinaryLabelsThroughout) {
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1.0 MiB"},  // rounds up into the next unit, never "1024.0 KiB"
      {5LL << 30, "5.0 GiB"},
      {std::int64_t{1} << 62, "4.0 EiB"},
  };
  for (auto [bytes, text] : sizes) EXPECT_EQ(BinaryBytes(bytes), text) << bytes;
  EXPECT_EQ(BinaryRate(12.5 * 1048576), "12.5 MiB/s");
  EXPECT_EQ(BinaryRate(-3), "0 B/s");
}

TEST(Units, Durations) {
  const std::pair<double, const char*> cases[] = {
      {0, "0.0s"}, {4.26, "4.3s"}, {42, "42s"}, {185, "3m05s"}, {3720, "1h02m"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
}

TEST(RateMeter, RateOverTheLastFewSeconds) {
  using namespace std::chrono_literals;
  RateMeter meter;
  auto t = RateMeter::Clock::time_point{};
  EXPECT_EQ(meter.PerSecond(), 0);
  meter.Sample(t, 0);
  EXPECT_EQ(meter.PerSecond(), 0);
  meter.Sample(t + 1s, 100);
  EXPECT_DOUBLE_EQ(meter.PerSecond(), 100);
  // A fast start forgotten once it is out of the window.
  for (int s = 2; s <= 10; ++s) meter.Sample(t + std::chrono::seconds(s), 100 + (s - 1) * 10);
  // The counter goes from 100 at 1s to 190 at 10s, ten per second. Measured from the start it
  // would be 190 / 10 = 19, so the sample at 0s must have dropped out.
  EXPECT_DOUBLE_EQ(meter.PerSecond(), 10);
  // Nothing moving: no rate.
  for (int s = 11; s <= 15; ++s) meter.Sample(t + std::chrono::seconds(s), 190);
  // The count stays at 190 from 10s to 15s, so no older sample may still weigh in.
  EXPECT_EQ(meter.PerSecond(), 0);
}

}  // namespace
}  // namespace nubix::ui
