#include "tcp/outbox.h"

#include "comm/watchdog.h"
#include "log/log.h"
#include "runtime/spawn.h"

namespace nubix::tcp {

void outbox::Offer(std::uint64_t seq, std::shared_ptr<const std::string> body) {
  {
    std::lock_guard lock(mu_);
    if (seq <= newest_) return;
    newest_ = seq;
    next_ = std::move(body);
    if (sending_) return;
    sending_ = true;
  }
  // Started outside the lock: a task may begin running at once on this thread.
  runtime::Spawn(drain(shared_from_this()));
}

asio::awaitable<void> outbox::drain(std::shared_ptr<outbox> self) {
  for (;;) {
    std::shared_ptr<const std::string> body;
    {
      std::lock_guard lock(self->mu_);
      body = std::move(self->next_);
      if (!body) {
        self->sending_ = false;
        co_return;
      }
    }
    // A member that does not read is cut off.
    auto watchdog = comm::CloseAfter(self->conn_, self->sendTimeLimit_);
    auto sent = co_await self->conn_->Send(*body);
    watchdog.Cancel();
    if (!sent) log::Debug("{}", sent.error());
  }
}

}  // namespace nubix::tcp
