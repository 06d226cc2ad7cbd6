#include "tcp/outbox.h"

#include <asio/post.hpp>

#include "comm/watchdog.h"
#include "log/log.h"
#include "runtime/spawn.h"

namespace nubix::tcp {

void outbox::Offer(std::uint64_t seq, std::shared_ptr<const std::string> body) {
  std::unique_lock lock(mu_);
  if (seq <= newest_) return;
  newest_ = seq;
  next_ = std::move(body);
  kick(std::move(lock));
}

void outbox::Change(std::uint64_t seq, std::shared_ptr<const std::string> body) {
  std::unique_lock lock(mu_);
  changes_.Push(seq, std::move(body));
  kick(std::move(lock));
}

void outbox::AskFull() {
  std::unique_lock lock(mu_);
  changes_.AskFull();
  kick(std::move(lock));
}

void outbox::kick(std::unique_lock<std::mutex> lock) {
  if (sending_) return;
  sending_ = true;
  lock.unlock();
  // Posted, so that it never starts inside the caller (a task may begin
  // running at once on this thread), who may hold the room table's lock; on
  // the io thread of the member's connection, as its writes are.
  auto strand = runtime::NewStrand(conn_->Executor());
  asio::post(strand, [self = shared_from_this(), strand] { runtime::Spawn(strand, drain(self)); });
}

std::shared_ptr<const std::string> outbox::next() {
  std::unique_lock lock(mu_);
  std::shared_ptr<const std::string> body;
  if (!source_) {
    body = std::move(next_);
  } else if (changes_.TakeFullDue()) {
    lock.unlock();
    // Taken from the room outside this lock: where both are held, the
    // room's is taken first.
    auto full = source_();
    lock.lock();
    if (full) {
      changes_.FullSent(full->seq);
      return full->body;
    }
  } else {
    body = changes_.Next();
  }
  // Said under the same lock as the look: whatever comes later starts a task.
  if (!body) sending_ = false;
  return body;
}

asio::awaitable<void> outbox::drain(std::shared_ptr<outbox> self) {
  for (;;) {
    auto body = self->next();
    if (!body) co_return;
    // A member that does not read is cut off.
    auto watchdog = comm::CloseAfter(self->conn_, self->sendTimeLimit_);
    auto sent = co_await self->conn_->Send(*body);
    watchdog.Cancel();
    if (!sent) log::Debug("{}", sent.error());
  }
}

}  // namespace nubix::tcp
