// The client's membership at the relay: it follows the room's member lists
// and, when the relay connection ends, keeps its links and joins again with
// back-off under a fresh member id (the relay may still hold the old id on a
// connection that died on the way), until the run ends.
#include <algorithm>
#include <chrono>

#include "comm/address.h"
#include "log/log.h"
#include "runtime/sleep.h"
#include "swarm/client_state.h"
#include "swarm/room_counters.h"
#include "tcp/room_client.h"
#include "utils/global_ipv6.h"
#include "utils/wire_mode.h"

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

tcp::JoinOptions client::joinOptions(const std::string& advertised) {
  tcp::JoinOptions options;
  if (!utils::WireExtensions()) return options;
  std::vector<std::string> addrs{advertised};
  for (const auto& ip : utils::GlobalIPv6()) {
    if (addrs.size() == tcp::MAX_ADVERTISED) break;
    addrs.push_back(comm::JoinHostPort(ip, std::to_string(listenPort_)));
  }
  options.advertise = std::move(addrs);
  // From the listening port: a router that keeps the port shows the relay,
  // and so the peers, the mapping at which the listener is reached.
  options.fromPort = listenPort_;
  options.onSignal = [weak = weak_from_this()](const std::string& id) {
    if (auto self = weak.lock()) self->punchSignalled(id);
  };
  options.onForward = [weak = weak_from_this()](const std::string& id, const std::string& token) {
    if (auto self = weak.lock()) self->forwardGranted(id, token);
  };
  return options;
}

asio::awaitable<void> client::followRoom(tcp::RoomMembership membership, tcp::PeerInfo self, std::string room,
                                         tcp::JoinOptions options) {
  for (;;) {
    keepRelay(membership.c);
    for (;;) {
      auto next = co_await membership.peers.Take();
      if (next.index() != 0) break;  // the relay connection ended
      memberLists_.Put(roomList{self.ID, std::move(std::get<0>(next)), membership.reach->Get(),
                                membership.reach->Forwards()});
    }
    membership.c->Close();
    if (leaving()) co_return;
    log::Info("lost the relay; still linked to {} peers; joining again", Counters().peers.LinkedNow());
    auto wait = REJOIN_WAIT_FIRST;
    for (;;) {
      co_await runtime::Sleep(wait);
      if (leaving()) co_return;
      self.ID = randomID();
      auto joined = co_await tcp::JoinRoom(opts_.RelayAddress, room, self, std::nullopt, options);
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
