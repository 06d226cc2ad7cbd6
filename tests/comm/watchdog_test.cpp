// Watchdogs: acting when the deadline passes, never before it, a deadline
// pushed forward, watching on, and cancelling. Each runs on an io_context of
// its own, whose run() returns once the watch has ended.

#include "comm/watchdog.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <optional>
#include <vector>

#include "comm/comm.h"
#include "runtime/spawn.h"
#include "support/loopback.h"

namespace nubix::comm {
namespace {

using namespace std::chrono_literals;
using Clock = Watchdog::Clock;

TEST(Watchdog, ActsOnceWhenItsDeadlinePasses) {
  asio::io_context io;
  auto deadline = Clock::now() + 5ms;
  std::vector<Clock::time_point> fired;
  Watchdog dog(io.get_executor(), deadline, [&]() -> std::optional<Clock::time_point> {
    fired.push_back(Clock::now());
    return std::nullopt;
  });
  io.run();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GE(fired[0], deadline);
}

TEST(Watchdog, ADeadlinePushedForwardWhileItSleepsHoldsItBack) {
  asio::io_context io;
  auto start = Clock::now();
  std::vector<Clock::time_point> fired;
  Watchdog dog(io.get_executor(), start + 10ms, [&]() -> std::optional<Clock::time_point> {
    fired.push_back(Clock::now());
    return std::nullopt;
  });
  // Expires before the watchdog's first deadline, so it runs first.
  auto pushed = start + 40ms;
  asio::steady_timer progress(io, start + 1ms);
  progress.async_wait([&](std::error_code) {
    dog.ExtendTo(pushed);
    dog.ExtendTo(start + 2ms);  // earlier: changes nothing
  });
  io.run();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GE(fired[0], pushed);
}

TEST(Watchdog, WatchesOnWhileItsActionAsksForAnotherDeadline) {
  asio::io_context io;
  int checks = 0;
  Watchdog dog(io.get_executor(), Clock::now() + 1ms, [&]() -> std::optional<Clock::time_point> {
    if (++checks < 3) return Clock::now() + 1ms;
    return std::nullopt;
  });
  io.run();
  EXPECT_EQ(checks, 3);
}

TEST(Watchdog, ACancelledOneNeverActs) {
  for (bool byDestructor : {false, true}) {
    asio::io_context io;
    bool fired = false;
    {
      Watchdog dog(io.get_executor(), Clock::now() + 1ms, [&]() -> std::optional<Clock::time_point> {
        fired = true;
        return std::nullopt;
      });
      if (!byDestructor) dog.Cancel();
    }
    io.run();
    EXPECT_FALSE(fired) << (byDestructor ? "destroyed" : "cancelled");
  }
}

TEST(Watchdog, CloseAfterClosesTheConnectionWhenTheLimitPasses) {
  auto [a, b] = testing::MakeCommPair();
  auto limit = CloseAfter(a, 1ms);
  auto got = runtime::BlockOn(a->Receive());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(ErrorKind::closed)) << got.error().Message();
  b->Close();
}

}  // namespace
}  // namespace nubix::comm
