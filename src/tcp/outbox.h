#pragma once
// What the relay still has to send one member. Since a member keeps only the
// newest list, an older list not yet sent gives way to a newer one, so a
// member that reads slowly never holds up the others, and the newest list
// always arrives last. A member whose send does not finish within the send
// time limit (SEND_TIME_LIMIT) is cut off: its connection is closed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comm/comm.h"

namespace nubix::tcp {

inline constexpr std::chrono::seconds SEND_TIME_LIMIT{10};

class outbox : public std::enable_shared_from_this<outbox> {
 public:
  explicit outbox(std::shared_ptr<comm::Comm> conn,
                  std::chrono::steady_clock::duration sendTimeLimit = SEND_TIME_LIMIT)
      : conn_(std::move(conn)), sendTimeLimit_(sendTimeLimit) {}

  // Queues the list of room snapshot `seq`, unless a newer one was queued.
  void Offer(std::uint64_t seq, std::shared_ptr<const std::string> body);

 private:
  // Sends queued lists one after another; `self` keeps the outbox alive.
  static asio::awaitable<void> drain(std::shared_ptr<outbox> self);

  const std::shared_ptr<comm::Comm> conn_;
  const std::chrono::steady_clock::duration sendTimeLimit_;
  std::mutex mu_;
  std::shared_ptr<const std::string> next_;
  std::uint64_t newest_ = 0;
  bool sending_ = false;
};

}  // namespace nubix::tcp
