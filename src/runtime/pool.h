#pragma once
// The process's single io_context and the pool of threads that runs it: one
// thread per core, at least two. The pool starts on first use.

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace nubix::runtime {

using Strand = asio::strand<asio::any_io_executor>;

asio::io_context& Context();

// The pool's executor: handlers posted to it may run on any pool thread.
asio::any_io_executor Executor();

// A new strand on the pool: handlers posted to it run one at a time.
Strand NewStrand();

// Number of threads running the context.
unsigned PoolSize();

// Whether the calling thread is one of the pool's threads.
bool IsPoolThread();

// Stops the context and joins the pool's threads (the calling thread is left
// alone when it is one of them). Pending tasks never resume. Runs by itself at
// process exit; call it before returning from main so that no task runs while
// static objects are destroyed.
void Shutdown();

}  // namespace nubix::runtime
