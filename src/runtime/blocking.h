#pragma once
// Blocking work (file reads and writes, digests, the resume scan) runs on a
// pool of its own, so that it never stalls the threads that serve sockets.
//
//   auto data = co_await runtime::Blocking([&] { return store->ReadChunk(offset); });

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <type_traits>

namespace nubix::runtime {

asio::thread_pool& BlockingPool();

// Runs `work` on the blocking pool and resumes the calling task with its
// result. `work` may refer to the caller's locals: the caller waits for it.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> Blocking(F work) {
  using R = std::invoke_result_t<F&>;
  co_return co_await asio::co_spawn(
      BlockingPool(), [&work]() -> asio::awaitable<R> { co_return work(); }, asio::use_awaitable);
}

}  // namespace nubix::runtime
