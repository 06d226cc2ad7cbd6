#pragma once
// This client's chunk sends, across every link, a few at a time: a free slot
// goes to the waiting chunk that this client has sent the fewest times, the
// earliest first. A seed answering a room then sends every chunk once before
// it sends any chunk twice, and the members trade the rest among themselves;
// when every link asks for the same few chunks, nothing changes.

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace nubix::swarm {

class uplinkGate;

// A link's place in the queue for a slot; one per link.
using UplinkTurn = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// A slot held: given back when released or destroyed, once.
class uplinkSlot {
 public:
  explicit uplinkSlot(uplinkGate* gate) : gate_(gate) {}
  ~uplinkSlot() { Release(); }
  uplinkSlot(const uplinkSlot&) = delete;
  uplinkSlot& operator=(const uplinkSlot&) = delete;
  void Release();

 private:
  uplinkGate* gate_;
  std::atomic<bool> released_{false};
};

class uplinkGate {
 public:
  explicit uplinkGate(int slots) : free_(slots) {}

  // Waits for a slot to send the chunk `key` (file id and offset). Nothing
  // when the turn is closed first (the link is ending).
  asio::awaitable<std::shared_ptr<uplinkSlot>> Acquire(std::shared_ptr<UplinkTurn> turn, std::string key);
  // Takes the link's turn out of the queue and closes it; a slot already
  // granted to it is given back.
  void Forget(const std::shared_ptr<UplinkTurn>& turn);

 private:
  friend class uplinkSlot;
  void release();

  struct waiter {
    std::string key;
    std::shared_ptr<UplinkTurn> turn;
  };
  std::mutex mu_;
  int free_;
  std::vector<waiter> waiting_;  // in the order they began to wait
  std::unordered_map<std::string, std::uint32_t> sent_;
};

}  // namespace nubix::swarm
