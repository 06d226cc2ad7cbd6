#include "comm/watchdog.h"

#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>

#include "comm/comm.h"
#include "runtime/spawn.h"

namespace nubix::comm {

using Clock = Watchdog::Clock;

// Shared by the owner and the watch coroutine; the timer is touched only by
// the coroutine and by Cancel's call on the same executor.
struct Watchdog::State {
  State(const asio::any_io_executor& executor, Clock::time_point at, Expiry expiry)
      : timer(executor), deadline(at.time_since_epoch().count()), onExpiry(std::move(expiry)) {}

  Clock::time_point at() const { return Clock::time_point(Clock::duration(deadline.load())); }

  // Moves the deadline to `later` unless it already lies beyond it.
  void pushTo(Clock::time_point later) {
    auto wanted = later.time_since_epoch().count();
    auto current = deadline.load();
    while (current < wanted && !deadline.compare_exchange_weak(current, wanted)) {
    }
  }

  asio::steady_timer timer;
  std::atomic<Clock::rep> deadline;
  std::atomic<bool> cancelled{false};
  Expiry onExpiry;
};

asio::awaitable<void> Watchdog::watch(std::shared_ptr<State> s) {
  for (;;) {
    // A deadline pushed forward while the timer slept is found here.
    while (!s->cancelled && Clock::now() < s->at()) {
      s->timer.expires_at(s->at());
      co_await s->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    if (s->cancelled) co_return;
    auto next = s->onExpiry();
    if (!next) co_return;
    s->pushTo(*next);  // a push made meanwhile may lie later still
  }
}

Watchdog::Watchdog(const asio::any_io_executor& executor, Clock::time_point deadline, Expiry onExpiry)
    : state_(std::make_shared<State>(executor, deadline, std::move(onExpiry))) {
  runtime::Spawn(executor, watch(state_));
}

Watchdog::~Watchdog() { Cancel(); }

Watchdog& Watchdog::operator=(Watchdog&& other) noexcept {
  if (this != &other) {
    Cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Watchdog::ExtendTo(Clock::time_point deadline) {
  if (state_) state_->pushTo(deadline);
}

void Watchdog::Cancel() {
  if (!state_) return;
  if (!state_->cancelled.exchange(true)) {
    asio::dispatch(state_->timer.get_executor(), [s = state_] { s->timer.cancel(); });
  }
  state_.reset();
}

Watchdog CloseAfter(const std::shared_ptr<Comm>& conn, Clock::duration limit) {
  return Watchdog(conn->Executor(), Clock::now() + limit,
                  [weak = std::weak_ptr<Comm>(conn)]() -> std::optional<Clock::time_point> {
                    if (auto c = weak.lock()) c->Close();
                    return std::nullopt;
                  });
}

}  // namespace nubix::comm
