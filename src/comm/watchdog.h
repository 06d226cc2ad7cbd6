#pragma once
// Watchdog: a time limit on work that runs beside it. It sleeps until its
// deadline and, if the deadline passes before it is cancelled, acts (closes a
// connection, say). The work may push the deadline forward at any time, from
// any thread: that only stores the new deadline; the watchdog, on waking,
// finds it and sleeps on (the watchdog coroutine of Asio's timeout examples).
//
//   auto limit = comm::CloseAfter(conn, HANDSHAKE_TIME_LIMIT);   // a stage with a time limit
//   auto key = co_await handshake(*conn, ...);
//   limit.Cancel();
//
//   comm::Watchdog stall(ex, now + LIMIT, [&]() -> std::optional<Clock::time_point> {
//     if (stillMoving()) return Clock::now() + LIMIT;   // look again later
//     conn->Close();
//     return std::nullopt;                              // done
//   });
//   ... stall.ExtendTo(Clock::now() + LIMIT);           // on every sign of progress

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nubix::comm {

class Comm;

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs on the watchdog's executor once the deadline has passed. Returns
  // nothing to end the watch, or a new deadline to watch on (a later one
  // that ExtendTo set meanwhile wins).
  using Expiry = std::function<std::optional<Clock::time_point>()>;

  // Watches nothing.
  Watchdog() = default;
  // Starts watching `deadline` on `executor` (a strand when onExpiry touches
  // state of that strand).
  Watchdog(const asio::any_io_executor& executor, Clock::time_point deadline, Expiry onExpiry);
  // Cancels.
  ~Watchdog();
  Watchdog(Watchdog&&) noexcept = default;
  // Cancels this watchdog, then takes over `other`'s watch.
  Watchdog& operator=(Watchdog&& other) noexcept;

  // Pushes the deadline forward to `deadline`; an earlier one than the
  // current deadline changes nothing. Any thread; no timer call.
  void ExtendTo(Clock::time_point deadline);

  // Ends the watch: onExpiry does not run from now on, unless it has already
  // begun. Any thread, any number of times.
  void Cancel();

 private:
  struct State;
  // Sleeps until the deadline, then acts; ends on Cancel.
  static asio::awaitable<void> watch(std::shared_ptr<State> s);

  std::shared_ptr<State> state_;
};

// A watchdog that closes `conn` when `limit` passes before it is cancelled.
// It holds the connection weakly: a Comm released meanwhile is left alone.
Watchdog CloseAfter(const std::shared_ptr<Comm>& conn, Watchdog::Clock::duration limit);

}  // namespace nubix::comm
