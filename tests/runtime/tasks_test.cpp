// The pool and its tasks: parallelism, exceptions that escape a task,
// callables that outlive their call, blocking from outside the pool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "log/log.h"
#include "runtime/duration_text.h"
#include "runtime/pool.h"
#include "runtime/sleep.h"
#include "runtime/spawn.h"
#include "support/log_capture.h"

namespace nubix::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Pool, RunsTasksOnAtLeastTwoThreadsAtOnce) {
  EXPECT_EQ(PoolSize(), IoThreads(std::thread::hardware_concurrency()));
  EXPECT_EQ(IoThreads(1), 2u) << "one core still gets two threads";
  // Each task holds its thread until both have arrived: one thread alone
  // would never see the other arrive.
  std::atomic<int> arrived{0};
  // The tasks hold references to these locals; the two get() calls below keep them alive until
  // both tasks have set their value.
  std::promise<bool> a, b;
  auto meet = [&arrived](std::promise<bool>& seen) {
    Spawn([&arrived, &seen]() -> asio::awaitable<void> {
      ++arrived;
      // The limit turns a hang into a failure: on a single thread the first task would spin for 10
      // s and report false, and only then would the second arrive and report true.
      auto until = std::chrono::steady_clock::now() + 10s;
      while (arrived < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      seen.set_value(arrived == 2);
      // Makes the lambda a coroutine. It never suspends, so the spinning above really occupies its
      // thread.
      co_return;
    });
  };
  meet(a);
  meet(b);
  EXPECT_TRUE(a.get_future().get());
  EXPECT_TRUE(b.get_future().get());
}

TEST(Tasks, EscapingExceptionIsLoggedAtErrorLevel) {
  testing::LogCapture log;
  log::SetLevel("info");  // the error line is the first
  Spawn([]() -> asio::awaitable<void> {
    co_await Sleep(1ms);
    throw std::runtime_error("chunk store vanished");
  });
  // Waiting for the text with its newline means the whole line has been written before its start
  // is checked.
  ASSERT_TRUE(log.WaitFor("chunk store vanished\n")) << log.Text();
  EXPECT_THAT(log.Text(), ::testing::StartsWith("[error]\t"));
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("task ended by an exception: chunk store vanished\n"));
}

TEST(Tasks, CallableAndItsCapturesLiveUntilTheTaskEnds) {
  std::promise<std::string> result;
  // A coroutine lambda's captures live in the closure, not in the coroutine's frame, so Spawn has
  // to keep the closure itself alive across the suspension. A string of 1000 characters lies on
  // the heap, where a capture destroyed too early is more likely to show.
  Spawn([kept = std::string(1000, 'k'), &result]() -> asio::awaitable<void> {
    co_await Sleep(2ms);  // the Spawn call has long returned
    result.set_value(kept);
  });
  auto f = result.get_future();
  // A task that never finishes fails here instead of blocking get() forever.
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), std::string(1000, 'k'));
}

TEST(Tasks, BlockOnReturnsTheResultOrRethrows) {
  EXPECT_EQ(BlockOn([]() -> asio::awaitable<int> {
              co_await Sleep(1ms);
              co_return 7;
            }),
            7);
  EXPECT_FALSE(IsPoolThread());
  EXPECT_TRUE(BlockOn([]() -> asio::awaitable<bool> { co_return IsPoolThread(); }));
  EXPECT_THROW(BlockOn([]() -> asio::awaitable<void> {
                 throw std::logic_error("bug");
                 // Never reached, but without it the lambda would be a plain function that throws
                 // when called, not a task that ends by an exception.
                 co_return;
               }),
               std::logic_error);
}

TEST(Tasks, OffloadRunsBlockingWorkOffTheIoThreads) {
  auto [onIoThread, value, resumedOnIoThread] = BlockOn([]() -> asio::awaitable<std::tuple<bool, int, bool>> {
    // Starts as true so that work that never ran fails the check below. The reference to it stays
    // valid because this coroutine is suspended while the work runs.
    bool ran = true;
    auto work = [&ran] {
      ran = IsPoolThread();
      return 41 + 1;
    };
    int v = co_await Offload(std::move(work));
    // Evaluated after the co_await, so the last element tells where the coroutine was resumed.
    co_return std::tuple{ran, v, IsPoolThread()};
  });
  EXPECT_FALSE(onIoThread);
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(resumedOnIoThread);
  std::atomic<bool> done{false};
  BlockOn([&]() -> asio::awaitable<void> {
    // Work that returns nothing takes the same path, so only its side effect can show that it ran.
    auto work = [&done] { done = true; };
    co_await Offload(std::move(work));
  });
  EXPECT_TRUE(done);
}

TEST(DurationText, CompactUnits) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string text;
  };
  // From a second up, the units below the largest are written even when zero (1h gives 1h0m0s) and
  // only the seconds carry a fraction. Below a second one unit is used: 1ms + 500ns is 1000500 ns,
  // hence 1.0005ms.
  for (const Case& c :
       {Case{30s, "30s"}, Case{5s, "5s"}, Case{100ms, "100ms"}, Case{90s, "1m30s"}, Case{1h, "1h0m0s"},
        Case{2h + 45min, "2h45m0s"}, Case{1500ms, "1.5s"}, Case{61s + 250ms, "1m1.25s"}, Case{0ns, "0s"},
        Case{999ns, "999ns"}, Case{1500ns, "1.5\u00b5s"}, Case{1ms + 500ns, "1.0005ms"}, Case{-5s, "-5s"},
        Case{500ms, "500ms"}}) {
    EXPECT_EQ(DurationText(c.d), c.text) << c.d.count() << "ns";
  }
}

}  // namespace
}  // namespace nubix::runtime
