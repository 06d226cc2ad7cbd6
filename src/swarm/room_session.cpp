// The client's membership at the relay: it follows the room's member lists
// and, when the relay connection ends or the relay refuses its join, keeps its
// links and joins again with back-off under a fresh member id (the relay may
// still hold the old id on a connection that died on the way), until the run
// ends. The wait starts again from the shortest once a list has come.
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

asio::awaitable<void> client::tellRelay(std::string message) {
  std::shared_ptr<comm::Comm> relay;
  {
    std::lock_guard lock(relayMu_);
    relay = relay_;
  }
  if (!relay) co_return;
  if (auto sent = co_await relay->Send(message); !sent)
    log::Debug("could not tell the relay: {}", sent.error());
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
  auto wait = REJOIN_WAIT_FIRST;
  bool away = false;         // the relay was lost or refused the join, and no list came since
  bool toldRefused = false;  // the refusal was said since the last list
  for (;;) {
    keepRelay(membership.c);
    bool listed = false;
    for (;;) {
      auto next = co_await membership.peers.Take();
      if (next.index() != 0) break;  // the relay connection ended
      if (away) log::Info("joined the relay again");
      away = false;
      listed = true;
      memberLists_.Put(roomList{self.ID, std::move(std::get<0>(next)), membership.reach->Get(),
                                membership.reach->Forwards()});
    }
    membership.c->Close();
    if (leaving()) co_return;
    if (listed) {
      wait = REJOIN_WAIT_FIRST;
      toldRefused = false;
    }
    if (membership.refused->load()) {
      // Said once however often it is refused: the room is full from here
      // until members leave it.
      if (!toldRefused) log::Warn("the relay refuses more members of this room from this address");
      toldRefused = true;
      away = true;
      log::Debug("refused by the relay; joining again in {} s", wait.count());
    } else if (!away) {
      log::Info("lost the relay; still linked to {} peers; joining again", Counters().peers.LinkedNow());
      away = true;
    } else {
      log::Debug("the relay closed the connection before a list; joining again in {} s", wait.count());
    }
    for (;;) {
      co_await runtime::Sleep(wait);
      if (leaving()) co_return;
      wait = std::min(wait * 2, REJOIN_WAIT_MOST);
      self.ID = randomID();
      auto joined = co_await tcp::JoinRoom(opts_.RelayAddress, room, self, std::nullopt, options);
      if (joined) {
        membership = std::move(*joined);
        break;
      }
      log::Debug("could not join the relay again: {}; trying again in {} s", joined.error(), wait.count());
    }
  }
}

}  // namespace nubix::swarm
