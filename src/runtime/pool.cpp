#include "runtime/pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "log/log.h"

namespace nubix::runtime {
namespace {

thread_local bool onPoolThread = false;
class Pool;
std::atomic<Pool*> created{nullptr};

class Pool {
 public:
  Pool() : work_(asio::make_work_guard(context_)) {
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    threads_.reserve(n);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }

  asio::io_context& context() { return context_; }
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  void stop() {
    std::call_once(stopped_, [this] {
      work_.reset();
      context_.stop();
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
  void run() {
    onPoolThread = true;
    for (;;) {
      try {
        context_.run();
        return;
      } catch (const std::exception& e) {
        log::Error("exception escaped a handler on the io pool: {}", e.what());
      } catch (...) {
        log::Error("exception escaped a handler on the io pool");
      }
    }
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::once_flag stopped_;
};

// The pool is never destroyed: tasks still parked in the context at exit keep
// it reachable, and destroying it from one of its own threads is not possible.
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

asio::io_context& Context() { return pool().context(); }

asio::any_io_executor Executor() { return pool().context().get_executor(); }

Strand NewStrand() { return asio::make_strand(Executor()); }

unsigned PoolSize() { return pool().size(); }

bool IsPoolThread() { return onPoolThread; }

void Shutdown() {
  if (Pool* p = created.load()) p->stop();
}

}  // namespace nubix::runtime
