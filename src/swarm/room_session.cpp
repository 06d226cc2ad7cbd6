// The client's membership at the relay: it follows the room's member lists
// and, when the relay connection ends, keeps its links and joins again with
// back-off under a fresh member id (the relay may still hold the old id on a
// connection that died on the way), until the run ends.
#include <algorithm>
#include <chrono>

#include "log/log.h"
#include "runtime/sleep.h"
#include "swarm/client_state.h"
#include "swarm/room_counters.h"
#include "tcp/room_client.h"

namespace nubix::swarm {

using namespace std::chrono_literals;

void client::keepRelay(std::shared_ptr<comm::Comm> relay) {
  std::lock_guard lock(relayMu_);
  if (leaving_) {
    relay->Close();
    return;
  }
  relay_ = std::move(relay);
}

void client::leaveRelay() {
  std::shared_ptr<comm::Comm> relay;
  {
    std::lock_guard lock(relayMu_);
    leaving_ = true;
    relay = std::move(relay_);
  }
  if (relay) relay->Close();
}

bool client::leaving() {
  std::lock_guard lock(relayMu_);
  return leaving_;
}

asio::awaitable<void> client::followRoom(tcp::RoomMembership membership, tcp::PeerInfo self, std::string room) {
  for (;;) {
    keepRelay(membership.c);
    for (;;) {
      auto next = co_await membership.peers.Take();
      if (next.index() != 0) break;  // the relay connection ended
      memberLists_.Put(roomList{self.ID, std::move(std::get<0>(next))});
    }
    membership.c->Close();
    if (leaving()) co_return;
    const int linked = std::max(Counters().dialedLinks.load(), Counters().acceptedLinks.load());
    log::Info("lost the relay; still linked to {} peers; joining again", linked);
    auto wait = REJOIN_WAIT_FIRST;
    for (;;) {
      co_await runtime::Sleep(wait);
      if (leaving()) co_return;
      self.ID = randomID();
      auto joined = co_await tcp::JoinRoom(opts_.RelayAddress, room, self);
      if (joined) {
        membership = std::move(*joined);
        break;
      }
      wait = std::min(wait * 2, REJOIN_WAIT_MOST);
      log::Debug("could not join the relay again: {}; trying again in {} s", joined.error(), wait.count());
    }
    log::Info("joined the relay again");
  }
}

}  // namespace nubix::swarm
