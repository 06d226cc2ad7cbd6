/*
 * Suspends a task on a timer that runs on the task's own executor.
 */
#include "runtime/sleep.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace nubix::runtime {

asio::awaitable<void> SleepUntil(Clock::time_point when) {
  asio::steady_timer timer(co_await asio::this_coro::executor, when);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// Not a coroutine itself: the end time is fixed at the call, not when the result is awaited.
asio::awaitable<void> Sleep(Clock::duration duration) { return SleepUntil(Clock::now() + duration); }

}  // namespace nubix::runtime
