#include "runtime/pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "log/log.h"

namespace nubix::runtime {
namespace {

thread_local bool onPoolThread = false;

class Pool {
 public:
  Pool() : blockingWork_(asio::make_work_guard(blocking_)) {
    const unsigned n = IoThreads(std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      // Hint 1: one thread runs it; other threads still post to it safely.
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      work_.push_back(asio::make_work_guard(*contexts_.back()));
    }
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this, i] {
        onPoolThread = true;
        run(*contexts_[i]);
      });
    }
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(blocking_); });
  }

  asio::io_context& next() {
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
  }
  unsigned size() const { return static_cast<unsigned>(contexts_.size()); }
  asio::any_io_executor blocking() { return blocking_.get_executor(); }

  void stop() {
    std::call_once(stopped_, [this] {
      for (auto& w : work_) w.reset();
      for (auto& c : contexts_) c->stop();
      blockingWork_.reset();
      blocking_.stop();
      for (auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id()) {
          t.detach();
        } else if (t.joinable()) {
          t.join();
        }
      }
    });
  }

 private:
  static void run(asio::io_context& context) {
    for (;;) {
      try {
        context.run();
        return;
      } catch (const std::exception& e) {
        log::Error("exception escaped a handler on a pool thread: {}", e.what());
      } catch (...) {
        log::Error("exception escaped a handler on a pool thread");
      }
    }
  }

  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::io_context blocking_;  // run by threads of its own, for Offload
  asio::executor_work_guard<asio::io_context::executor_type> blockingWork_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> next_{0};
  std::once_flag stopped_;
};

std::atomic<Pool*> created{nullptr};

// The pool is never destroyed: tasks still parked in it at exit keep it
// reachable, and destroying it from one of its own threads is not possible.
Pool& pool() {
  static Pool* p = [] {
    auto* made = new Pool;
    created = made;
    std::atexit([] { Shutdown(); });
    return made;
  }();
  return *p;
}

}  // namespace

asio::any_io_executor Executor() { return pool().next().get_executor(); }

asio::io_context& Context() { return pool().next(); }

Strand NewStrand() { return asio::make_strand(Executor()); }

Strand NewStrand(const asio::any_io_executor& near) {
  // A strand's inner executor is the thread's executor; strands on strands
  // would only add a layer.
  if (const auto* s = near.target<Strand>()) return asio::make_strand(s->get_inner_executor());
  return asio::make_strand(near);
}

unsigned PoolSize() { return pool().size(); }

unsigned IoThreads(unsigned cores) { return std::clamp(cores / 4, 2u, 4u); }

bool IsPoolThread() { return onPoolThread; }

asio::any_io_executor BlockingExecutor() { return pool().blocking(); }

void Shutdown() {
  if (Pool* p = created.load()) p->stop();
}

}  // namespace nubix::runtime
