#pragma once
// Timers for tasks.

#include <asio/awaitable.hpp>
#include <chrono>

namespace nubix::runtime {

using Clock = std::chrono::steady_clock;

// Waits for the given time. Ends early, without an exception, when the task's
// wait is cancelled (as the losing side of `||` is).
asio::awaitable<void> Sleep(Clock::duration duration);
asio::awaitable<void> SleepUntil(Clock::time_point when);

}  // namespace nubix::runtime
