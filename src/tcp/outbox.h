#pragma once
// What the relay still has to send one member. A member that reads full
// lists keeps only the newest, so an older list not yet sent gives way to a
// newer one: a member that reads slowly never holds up the others, and the
// newest list always arrives last. A member that reads the room's changes
// gets them in order (changeQueue), and a full list where one is due, taken
// from the room when it goes out. A member whose send does not finish within
// the send time limit (SEND_TIME_LIMIT) is cut off: its connection is closed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "comm/comm.h"
#include "tcp/change_queue.h"

namespace nubix::tcp {

inline constexpr std::chrono::seconds SEND_TIME_LIMIT{10};

// A room's full list and the number of the newest change it holds.
struct fullList {
  std::uint64_t seq = 0;
  std::shared_ptr<const std::string> body;
};

// The room's full list for a member that reads changes, or nothing once the
// room no longer holds it.
using fullListSource = std::function<std::optional<fullList>()>;

class outbox : public std::enable_shared_from_this<outbox> {
 public:
  // Of a member that reads full lists.
  explicit outbox(std::shared_ptr<comm::Comm> conn,
                  std::chrono::steady_clock::duration sendTimeLimit = SEND_TIME_LIMIT)
      : conn_(std::move(conn)), sendTimeLimit_(sendTimeLimit) {}
  // Of a member that reads changes; its full lists come from `source`.
  outbox(std::shared_ptr<comm::Comm> conn, std::chrono::steady_clock::duration sendTimeLimit,
         fullListSource source)
      : conn_(std::move(conn)), sendTimeLimit_(sendTimeLimit), source_(std::move(source)) {}

  // Queues the list of room snapshot `seq`, unless a newer one was queued.
  void Offer(std::uint64_t seq, std::shared_ptr<const std::string> body);
  // Of a member that reads changes: queues change `seq`, or makes the full
  // list due.
  void Change(std::uint64_t seq, std::shared_ptr<const std::string> body);
  void AskFull();

 private:
  // Starts the sending task unless it runs; called with mu_ held, which it releases.
  void kick(std::unique_lock<std::mutex> lock);
  // The next body to send, or nothing when all is sent (the task then ends).
  std::shared_ptr<const std::string> next();
  // Sends queued bodies one after another; `self` keeps the outbox alive.
  static asio::awaitable<void> drain(std::shared_ptr<outbox> self);

  const std::shared_ptr<comm::Comm> conn_;
  const std::chrono::steady_clock::duration sendTimeLimit_;
  const fullListSource source_;  // empty: a member that reads full lists
  std::mutex mu_;
  std::shared_ptr<const std::string> next_;  // of a member that reads full lists
  std::uint64_t newest_ = 0;
  changeQueue changes_;  // of a member that reads changes
  bool sending_ = false;
};

}  // namespace nubix::tcp
