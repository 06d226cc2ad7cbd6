#pragma once
// A one-slot mailbox that always holds the newest value: Put replaces a value
// still waiting and never waits; Close ends the mailbox once a waiting value
// has been taken. Any thread may Put or Close; a task Takes.
//
//   runtime::Mailbox<std::vector<PeerInfo>> lists;      // copies share one slot
//   lists.Put(peers);
//   auto next = co_await lists.Take();                  // value, Closed or Canceled
//   auto r = co_await lists.TakeFor(500ms);             // ... or TimedOut
//
// A Take that is cancelled (for instance the losing side of `co_await
// (box.Take() || Sleep(d))`) leaves the value in the slot and ends with
// Canceled; nothing is thrown. That holds when the awaiting task runs on a
// strand, as Spawn's tasks do.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/pool.h"

namespace nubix::runtime {

// What a Take ends with besides a value.
struct Closed {};    // the mailbox is closed and empty
struct TimedOut {};  // TakeFor's limit passed first
struct Canceled {};  // the waiting task was cancelled

template <class T>
using TakeResult = std::variant<T, Closed, TimedOut, Canceled>;

template <class T>
class Mailbox {
 public:
  Mailbox() : state_(std::make_shared<State>()) {}

  // Stores the value, dropping any value still waiting. Ignored once closed.
  void Put(T value) const {
    std::optional<T> dropped;
    std::vector<std::unique_ptr<Waiter>> woken;
    {
      std::lock_guard lock(state_->mu);
      if (state_->closed) return;
      dropped = std::exchange(state_->value, std::move(value));
      woken.swap(state_->waiters);
    }
    for (auto& w : woken) w->Complete({});
  }

  // Ends the mailbox; a value still waiting is delivered first.
  void Close() const {
    std::vector<std::unique_ptr<Waiter>> woken;
    {
      std::lock_guard lock(state_->mu);
      if (state_->closed) return;
      state_->closed = true;
      woken.swap(state_->waiters);
    }
    for (auto& w : woken) w->Complete({});
  }

  // The next value, or Closed once the mailbox is closed and empty, or
  // Canceled; never TimedOut.
  asio::awaitable<TakeResult<T>> Take() const { return take(state_, std::nullopt); }

  // Like Take, but gives up after `limit` with TimedOut.
  asio::awaitable<TakeResult<T>> TakeFor(std::chrono::steady_clock::duration limit) const {
    return take(state_, std::chrono::steady_clock::now() + limit);
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    // Resumes the waiting task on its own executor; called without the lock.
    virtual void Complete(std::error_code ec) = 0;
    std::uint64_t id = 0;
  };

  struct State {
    std::mutex mu;
    std::optional<T> value;
    bool closed = false;
    std::uint64_t lastId = 0;
    std::vector<std::unique_ptr<Waiter>> waiters;

    std::unique_ptr<Waiter> remove(std::uint64_t id) {
      std::lock_guard lock(mu);
      for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        if ((*it)->id == id) {
          auto w = std::move(*it);
          waiters.erase(it);
          return w;
        }
      }
      return nullptr;
    }
  };

  template <class Handler>
  struct HandlerWaiter final : Waiter {
    HandlerWaiter(Handler h, std::shared_ptr<asio::steady_timer> t)
        : handler(std::move(h)),
          executor(asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler, Executor())),
                                asio::execution::outstanding_work.tracked)),
          timer(std::move(t)) {}

    void Complete(std::error_code ec) override {
      asio::post(executor, [h = std::move(handler), t = std::move(timer), ec]() mutable {
        if (t) t->cancel();
        auto slot = asio::get_associated_cancellation_slot(h);
        if (slot.is_connected()) slot.clear();
        std::move(h)(ec);
      });
    }

    Handler handler;
    asio::any_io_executor executor;
    std::shared_ptr<asio::steady_timer> timer;
  };

  struct CancelWait {
    std::weak_ptr<State> state;
    std::uint64_t id;
    void operator()(asio::cancellation_type) const {
      if (auto s = state.lock()) {
        if (auto w = s->remove(id)) w->Complete(asio::error::operation_aborted);
      }
    }
  };

  // A value, nullopt for closed; empty when neither is there yet.
  static std::optional<std::optional<T>> poll(State& s) {
    std::lock_guard lock(s.mu);
    if (s.value) {
      std::optional<T> v = std::move(s.value);
      s.value.reset();
      return v;
    }
    if (s.closed) return std::optional<T>();
    return std::nullopt;
  }

  static TakeResult<T> toResult(std::optional<T> got) {
    if (got) return TakeResult<T>(std::in_place_index<0>, std::move(*got));
    return Closed{};
  }

  // A wait that was cancelled, or a wakeup that came after the task was
  // cancelled, must not take the value: it stays for the next Take. The task's
  // cancellation is checked before each wait too, since awaiting anything in
  // a cancelled task throws.
  static asio::awaitable<TakeResult<T>> take(std::shared_ptr<State> s,
                                             std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto cs = co_await asio::this_coro::cancellation_state;
    auto cancelled = [&cs] { return cs.cancelled() != asio::cancellation_type::none; };
    for (;;) {
      if (auto got = poll(*s)) co_return toResult(std::move(*got));
      if (cancelled()) co_return Canceled{};
      auto [ec] = co_await asyncWaitReady(s, deadline, asio::experimental::as_tuple(asio::use_awaitable));
      if (ec == asio::error::timed_out) {
        if (auto got = poll(*s)) co_return toResult(std::move(*got));
        co_return TimedOut{};
      }
      if (ec || cancelled()) co_return Canceled{};
    }
  }

  // Completes when a value is waiting or the mailbox is closed (without
  // taking anything), at the deadline with timed_out, or on cancellation
  // with operation_aborted.
  template <class Token>
  static auto asyncWaitReady(std::shared_ptr<State> s,
                             std::optional<std::chrono::steady_clock::time_point> deadline, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [](auto handler, std::shared_ptr<State> s,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
          using H = std::decay_t<decltype(handler)>;
          std::shared_ptr<asio::steady_timer> timer;
          if (deadline) {
            timer = std::make_shared<asio::steady_timer>(asio::get_associated_executor(handler, Executor()),
                                                         *deadline);
          }
          auto w = std::make_unique<HandlerWaiter<H>>(std::move(handler), timer);
          std::unique_lock lock(s->mu);
          if (s->value || s->closed) {
            lock.unlock();
            w->Complete({});
            return;
          }
          std::uint64_t id = w->id = ++s->lastId;
          auto slot = asio::get_associated_cancellation_slot(w->handler);
          if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{s, id});
          if (timer) {
            timer->async_wait([weak = std::weak_ptr<State>(s), id, timer](std::error_code ec) {
              if (ec) return;
              if (auto st = weak.lock()) {
                if (auto expired = st->remove(id)) expired->Complete(asio::error::timed_out);
              }
            });
          }
          s->waiters.push_back(std::move(w));
        },
        token, std::move(s), deadline);
  }

  std::shared_ptr<State> state_;
};

}  // namespace nubix::runtime
