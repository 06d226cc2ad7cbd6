#pragma once
// Starting tasks. A task is a coroutine (asio::awaitable) that runs on a strand
// of its own on the pool, so that whatever it awaits at once (for example the
// two sides of awaitable_operators' `||`) completes one at a time.
//
//   runtime::Spawn(serve(conn));                  // detached; an escaping exception is logged
//   runtime::Spawn([c] () -> asio::awaitable<void> { co_await c->Send("x"); });
//   auto r = runtime::BlockOn(comm::NewConnection(address));   // from main or a test
//   auto digest = co_await runtime::Offload([&] { return HashFile(path); });  // blocking work
//
// A coroutine's arguments are copied into its frame; references and views must
// outlive the task. A callable is kept alive until its coroutine ends, so a
// capturing lambda is safe to pass as the callable (not as its awaitable).
//
// GCC 12 destroys a capturing lambda temporary twice when it appears inside a
// co_await expression (`co_await co_spawn(ex, [x] ... , use_awaitable)`): name
// the lambda first and move it in.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <concepts>
#include <exception>
#include <source_location>
#include <type_traits>
#include <utility>

#include "runtime/pool.h"

namespace nubix::runtime {

namespace detail {

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<asio::awaitable<T, E>> : std::true_type {};

template <class F>
concept AwaitableFactory = std::invocable<F&> && IsAwaitable<std::invoke_result_t<F&>>::value;

// Logs at error level an exception that ended a detached task.
void LogTaskException(std::exception_ptr e);

// Aborts with a log line when called on a pool thread (where blocking could
// starve or deadlock the pool).
void RequireOutsidePool(const std::source_location& where);

struct TaskDone {
  template <class... Rest>
  void operator()(std::exception_ptr e, Rest&&...) const {
    if (e) LogTaskException(e);
  }
};

}  // namespace detail

// Starts a detached task on a new strand of the pool.
template <class T>
void Spawn(asio::awaitable<T> task) {
  asio::co_spawn(NewStrand(), std::move(task), detail::TaskDone{});
}

// Starts a detached task on the given executor (for example a strand shared
// with other tasks).
template <class Executor, class T>
void Spawn(const Executor& executor, asio::awaitable<T> task) {
  asio::co_spawn(executor, std::move(task), detail::TaskDone{});
}

// Starts a detached task from a callable returning an awaitable; the callable
// (and what it captures) lives until the task ends.
template <detail::AwaitableFactory F>
void Spawn(F&& factory) {
  asio::co_spawn(NewStrand(), std::forward<F>(factory), detail::TaskDone{});
}

template <class Executor, detail::AwaitableFactory F>
void Spawn(const Executor& executor, F&& factory) {
  asio::co_spawn(executor, std::forward<F>(factory), detail::TaskDone{});
}

// Runs a task on a new strand of the pool and blocks the calling thread until
// it ends; returns its result. For main and tests: never call it on a pool
// thread. T must be default-constructible (every Result<...> of ours is). An
// exception escaping the task is rethrown here.
template <class T>
T BlockOn(asio::awaitable<T> task, const std::source_location& where = std::source_location::current()) {
  detail::RequireOutsidePool(where);
  return asio::co_spawn(NewStrand(), std::move(task), asio::use_future).get();
}

template <detail::AwaitableFactory F>
auto BlockOn(F&& factory, const std::source_location& where = std::source_location::current()) {
  detail::RequireOutsidePool(where);
  return asio::co_spawn(NewStrand(), std::forward<F>(factory), asio::use_future).get();
}

// Runs fn() on the threads for blocking work and resumes the caller, on its
// own executor, with the result. fn's result type must be default-constructible
// or void. An exception escaping fn is rethrown in the caller.
template <class F>
auto Offload(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto work = [fn = std::move(fn)]() mutable -> asio::awaitable<R> {
    if constexpr (std::is_void_v<R>) {
      fn();
      co_return;
    } else {
      co_return fn();
    }
  };
  co_return co_await asio::co_spawn(BlockingExecutor(), std::move(work), asio::use_awaitable);
}

}  // namespace nubix::runtime
