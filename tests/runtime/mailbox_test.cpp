// The newest-value mailbox: replacement, closing, waiting, time limits and
// cancellation by `||` that must never lose a value.

#include "runtime/mailbox.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/sleep.h"
#include "runtime/spawn.h"

namespace nubix::runtime {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Reduces a take result to its value; the other outcomes, such as Closed, TimedOut or Canceled,
// all become nullopt. T must occur exactly once in the variant for get_if to compile.
template <class T>
std::optional<T> valueOf(const TakeResult<T>& r) {
  if (auto* v = std::get_if<T>(&r)) return *v;
  return std::nullopt;
}

TEST(Mailbox, NewestValueWins) {
  Mailbox<int> box;
  box.Put(1);
  box.Put(2);
  box.Put(3);
  EXPECT_EQ(valueOf(BlockOn(box.Take())), std::optional<int>(3));
  // The next value taken is the next one put: none of the replaced ones
  // waits in between.
  box.Put(4);
  EXPECT_EQ(valueOf(BlockOn(box.Take())), std::optional<int>(4)) << "a replaced value was delivered";
  // Empty now: a limited take ends at its limit (what is tested, not a wait).
  EXPECT_TRUE(std::holds_alternative<TimedOut>(BlockOn(box.TakeFor(1ms))));
}

// Closing keeps a value that is already waiting but refuses later ones, so the order is: the value
// once, then Closed on each further take.
TEST(Mailbox, CloseDeliversTheWaitingValueFirst) {
  Mailbox<std::string> box;
  box.Put("last list");
  box.Close();
  box.Put("after close");  // ignored
  EXPECT_EQ(valueOf(BlockOn(box.Take())), std::optional<std::string>("last list"));
  EXPECT_TRUE(std::holds_alternative<Closed>(BlockOn(box.Take())));
  // A closed mailbox has to report Closed here, not TimedOut.
  EXPECT_TRUE(std::holds_alternative<Closed>(BlockOn(box.TakeFor(1s))));
}

TEST(Mailbox, CopiesShareOneSlot) {
  Mailbox<int> box;
  Mailbox<int> copy = box;
  copy.Put(5);
  EXPECT_EQ(valueOf(BlockOn(box.Take())), std::optional<int>(5));
}

// Checks both ways of ending a wait, with a put and with a close, from another thread.
TEST(Mailbox, WaitingTakeWakesOnPutAndOnClose) {
  for (bool close : {false, true}) {
    Mailbox<int> box;
    std::atomic<bool> waiting{false};
    std::thread producer([&] {
      while (!waiting) std::this_thread::yield();
      if (close) {
        box.Close();
      } else {
        box.Put(42);
      }
    });
    auto got = BlockOn([&]() -> asio::awaitable<TakeResult<int>> {
      // Raised just before the take, so the producer acts about when the wait begins. The put may
      // still come first; the result has to be the same in either order.
      waiting = true;
      // The long limit turns a missed wake-up into a TimedOut result, which fails the checks
      // below, rather than a hang.
      co_return co_await box.TakeFor(30s);
    });
    // The thread uses box and waiting by reference, so it has to end before they go out of scope.
    producer.join();
    if (close) {
      EXPECT_TRUE(std::holds_alternative<Closed>(got));
    } else {
      ASSERT_TRUE(std::holds_alternative<int>(got));
      EXPECT_EQ(std::get<int>(got), 42);
    }
  }
}

TEST(Mailbox, TakeThatLosesARaceEndsCanceledAndLeavesTheValue) {
  for (bool limited : {false, true}) {
    Mailbox<int> box;
    // Stays empty unless the take returns, which separates "never finished" from "finished as
    // Canceled".
    std::optional<TakeResult<int>> loser;
    auto take = [&]() -> asio::awaitable<void> {
      if (limited) {
        loser = co_await box.TakeFor(30s);
      } else {
        loser = co_await box.Take();
      }
    };
    auto first = BlockOn([&]() -> asio::awaitable<bool> {
      // The operator cancels the slower side and waits for it to end, so loser is already set when
      // BlockOn returns. Index 0 would mean that the take won.
      auto r = co_await (take() || Sleep(5ms));
      co_return r.index() == 0;
    });
    EXPECT_FALSE(first) << "Take finished on an empty mailbox";
    ASSERT_TRUE(loser) << "the cancelled Take did not return";
    EXPECT_TRUE(std::holds_alternative<Canceled>(*loser)) << "limited: " << limited;
    box.Put(9);  // must not go to the cancelled Take
    EXPECT_EQ(valueOf(BlockOn(box.Take())), std::optional<int>(9));
  }
}

// The consumer races every take against a short timer while a producer puts
// 1..N, each only once the consumer has seen the one before: a value lost to
// a race stalls the exchange.
enum class Style { takeOrSleep, takeFor };

class MailboxStress : public ::testing::TestWithParam<Style> {};

TEST_P(MailboxStress, NoValueIsLostToATimer) {
  constexpr int N = 3'000;
  Mailbox<int> box;
  std::mutex mu;
  std::condition_variable seenChanged;
  int seen = 0;  // under mu
  std::atomic<int> lost{0};
  std::thread producer([&] {
    for (int i = 1; i <= N; ++i) {
      box.Put(i);
      std::unique_lock lock(mu);
      if (!seenChanged.wait_for(lock, 5s, [&] { return seen >= i; })) {
        lost = i;
        break;
      }
    }
    box.Close();
  });
  auto [last, timeouts] = BlockOn([&]() -> asio::awaitable<std::tuple<int, int>> {
    int timeouts = 0;
    for (;;) {
      std::optional<int> v;
      if (GetParam() == Style::takeOrSleep) {
        // The alternatives of Take's result, then the timer's.
        auto r = co_await (box.Take() || Sleep(10us));
        if (std::holds_alternative<std::monostate>(r)) {
          ++timeouts;
          continue;
        }
        if (std::holds_alternative<Closed>(r)) break;
        v = std::get<int>(r);
      } else {
        auto r = co_await box.TakeFor(10us);
        if (std::holds_alternative<TimedOut>(r)) {
          ++timeouts;
          continue;
        }
        if (std::holds_alternative<Closed>(r)) break;
        v = std::get<int>(r);
      }
      {
        std::lock_guard lock(mu);
        seen = *v;
      }
      seenChanged.notify_one();
    }
    std::lock_guard lock(mu);
    co_return std::tuple{seen, timeouts};
  });
  producer.join();
  EXPECT_EQ(lost, 0) << "value " << lost << " never arrived";
  EXPECT_EQ(last, N) << timeouts << " time-outs";
}

INSTANTIATE_TEST_SUITE_P(Runtime, MailboxStress, ::testing::Values(Style::takeOrSleep, Style::takeFor),
                         [](const auto& info) {
                           return info.param == Style::takeOrSleep ? "or_sleep" : "take_for";
                         });

}  // namespace
}  // namespace nubix::runtime
