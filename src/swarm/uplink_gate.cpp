/*
 * Hands out a fixed number of send slots. Acquire takes a free one or queues and waits on its
 * turn; a release passes the slot straight to a waiter, so the free count grows only when no
 * waiter took it. Sends are counted when a slot is granted, not when the chunk goes out.
 */
#include "swarm/uplink_gate.h"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace nubix::swarm {

void uplinkSlot::Release() {
  // The exchange lets only the first call through, so an early Release and the destructor give
  // back one slot, not two.
  if (!released_.exchange(true)) gate_->release();
}

asio::awaitable<std::shared_ptr<uplinkSlot>> uplinkGate::Acquire(std::shared_ptr<UplinkTurn> turn,
                                                                 std::string key) {
  {
    std::lock_guard lock(mu_);
    if (free_ > 0 && waiting_.empty()) {
      --free_;
      ++sent_[key];
      co_return std::make_shared<uplinkSlot>(this);
    }
    waiting_.push_back({key, turn});
  }
  auto [ec, granted] = co_await turn->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec || !granted) co_return nullptr;
  co_return std::make_shared<uplinkSlot>(this);
}

void uplinkGate::release() {
  std::lock_guard lock(mu_);
  while (!waiting_.empty()) {
    auto best = waiting_.begin();
    std::uint32_t fewest = sent_[best->key];
    for (auto w = std::next(best); w != waiting_.end(); ++w) {
      std::uint32_t sent = sent_[w->key];
      if (sent < fewest) {  // ties keep the earliest, which comes first
        best = w;
        fewest = sent;
      }
    }
    auto turn = std::move(best->turn);
    auto key = std::move(best->key);
    waiting_.erase(best);
    if (turn->try_send(asio::error_code{}, true)) {  // the slot passes to it
      ++sent_[key];
      return;
    }
  }
  ++free_;
}

void uplinkGate::Forget(const std::shared_ptr<UplinkTurn>& turn) {
  {
    // Grants are made under this same lock, so once the turn is out of the queue no new one can be
    // sent to it.
    std::lock_guard lock(mu_);
    std::erase_if(waiting_, [&](const waiter& w) { return w.turn == turn; });
  }
  // A grant sent before the turn left the queue and not yet taken.
  bool granted = turn->try_receive([](asio::error_code, bool) {});
  turn->close();
  // Called outside the lock, which release takes itself.
  if (granted) release();
}

}  // namespace nubix::swarm
