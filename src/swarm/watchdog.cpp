/*
 * Arms a timer whose handler closes the connection on expiry, holding it only weakly so that a
 * pending limit does not keep it alive; a cancelled wait reaches the handler as an error and
 * closes nothing.
 */
#include "swarm/watchdog.h"

#include "runtime/pool.h"

namespace nubix::swarm {

Watchdog::Watchdog(const std::shared_ptr<comm::Comm>& conn, std::chrono::steady_clock::duration limit)
    : timer_(std::make_shared<asio::steady_timer>(runtime::Executor(), limit)) {
  timer_->async_wait([timer = timer_, weak = std::weak_ptr<comm::Comm>(conn)](std::error_code ec) {
    if (ec) return;
    if (auto c = weak.lock()) c->Close();
  });
}

void Watchdog::Cancel() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

}  // namespace nubix::swarm
