#pragma once
// The io threads, each running an io_context of its own. I/O objects and
// tasks are spread over them in turn; everything of one socket then happens
// on one thread, and handing work between threads (which costs a wake-up)
// happens only where tasks on different threads meet. Measured on loopback
// with 15 threads: 2-4 times the throughput of one io_context shared by all
// threads, whose wake-ups dominate.
//
// How many (IoThreads): a quarter of the cores, at least two and at most
// four. Measured on a loaded 15-core machine, the same count of threads for
// blocking work: one 1 GiB transfer (medians of 3, twice) took about 1.0 s
// with one thread and 0.5-0.75 s with 2, 4, 8 or 15 alike, while the CPU per
// GiB grew with the count (sender 1.35 with 2 threads, 1.75 with 15; receiver
// 1.60, 2.08); a swarm of 32 receivers on one machine took the same time with
// 2, 4 and 15 threads a member and 105, 128 and 144 CPU-seconds a run, and
// one of 64 receivers 286 against 361 CPU-seconds (2 and 15 threads). One
// seeder sending to four fast receivers at once was about 10% faster with 8
// threads than with 2.
//
// A separate set of as many threads runs blocking work (Offload in spawn.h),
// so that a whole-file digest never stalls the sockets of an io thread; one
// such thread alone slowed the 1 GiB transfer to 1.0 s.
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

// The io threads for a machine of `cores` cores (see above).
unsigned IoThreads(unsigned cores);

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
