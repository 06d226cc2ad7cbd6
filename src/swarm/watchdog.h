#pragma once
// A time limit on a stage of a connection: the connection is closed when the
// limit passes before the watchdog is cancelled.

#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "comm/comm.h"

namespace nubix::swarm {

class Watchdog {
 public:
  Watchdog(const std::shared_ptr<comm::Comm>& conn, std::chrono::steady_clock::duration limit);
  ~Watchdog() { Cancel(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The stage ended in time; the connection stays open.
  void Cancel();

 private:
  std::shared_ptr<asio::steady_timer> timer_;
};

}  // namespace nubix::swarm
