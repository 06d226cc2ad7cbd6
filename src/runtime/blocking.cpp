/*
 * Lazily builds one shared pool: half the hardware threads, but at least four.
 */
#include "runtime/blocking.h"

#include <algorithm>
#include <thread>

namespace nubix::runtime {

asio::thread_pool& BlockingPool() {
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency() / 2));
  return pool;
}

}  // namespace nubix::runtime
