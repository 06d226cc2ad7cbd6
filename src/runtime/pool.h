#pragma once
// The io threads: one per core (at least two), each running an io_context of
// its own. I/O objects and tasks are spread over them in turn; everything of
// one socket then happens on one thread, and handing work between threads
// (which costs a wake-up) happens only where tasks on different threads meet.
// Measured on loopback with 15 threads: 2-4 times the throughput of one
// io_context shared by all threads, whose wake-ups dominate. One 1 GiB
// transfer on a loaded 15-core machine with the count fixed for the test
// (medians of 3): 1 thread 1.2 s, 2 threads 0.86 s, 4 threads 0.86 s, 15
// threads 0.65 s, the receiver's CPU-seconds 2.1, 2.5, 2.7, 3.0: one per core
// is kept.
//
// A separate set of threads runs blocking work (Offload in spawn.h), so that a
// whole-file digest never stalls the sockets of an io thread.
//
// The pool starts on first use.

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

namespace nubix::runtime {

using Strand = asio::strand<asio::any_io_executor>;

// An io thread's executor, the next one in turn: for sockets, acceptors and
// timers. An acceptor should accept with `acceptor.async_accept(Executor(),
// ...)` so that accepted connections spread over the threads.
asio::any_io_executor Executor();

// The io_context behind the next Executor(), for objects that want a context.
asio::io_context& Context();

// A new strand on the next io thread.
Strand NewStrand();

// A new strand on the io thread of `near` (for example a Comm's Executor()),
// so that a task and the socket it uses share a thread.
Strand NewStrand(const asio::any_io_executor& near);

// Number of io threads.
unsigned PoolSize();

// Whether the calling thread is one of the io threads.
bool IsPoolThread();

// The executor of the threads for blocking work.
asio::any_io_executor BlockingExecutor();

// Stops every thread of the pool and joins them (the calling thread is left
// alone when it is one of them). Pending tasks never resume. Runs by itself at
// process exit; call it before returning from main so that no task runs while
// static objects are destroyed.
void Shutdown();

}  // namespace nubix::runtime
