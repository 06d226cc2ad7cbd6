// The relay's side of forwarded links in the relay extension: the asks of
// members to be forwarded with each other (the connections that come with
// the tokens: forwarder.cpp).
#include "log/log.h"
#include "runtime/spawn.h"
#include "tcp/reach_forward.h"
#include "tcp/relay_send.h"
#include "tcp/server_state.h"

namespace nubix::tcp {

bool server::forwardAsked(const std::string& room, const std::string& id,
                          const std::shared_ptr<comm::Comm>& conn, std::string_view frame) {
  auto ask = DecodeForward(frame);
  if (!ask || !*ask) return false;
  const std::string& target = (*ask)->peer;
  if (!forwarding || target.empty() || target == id || !(*ask)->token.empty()) return true;
  std::shared_ptr<comm::Comm> other;
  {
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found == rooms.rooms.end()) return true;
    auto& info = found->second;
    // Only between two extended members of this room, the asker on the
    // connection that holds its id.
    auto asker = info.peers.find(id);
    auto peer = info.peers.find(target);
    if (asker == info.peers.end() || asker->second.conn != conn || peer == info.peers.end() ||
        !peer->second.reach)
      return true;
    other = peer->second.conn;
  }
  auto tokens = forwarding->Ask(room, id, target);
  if (!tokens) return true;
  log::Debug("forwarding a link between peers {} and {} of room {}", id, target, room);
  runtime::Spawn(SendWithin(conn, EncodeForward({.peer = target, .token = tokens->asker}), sendTimeLimit));
  runtime::Spawn(SendWithin(other, EncodeForward({.peer = id, .token = tokens->target}), sendTimeLimit));
  return true;
}

}  // namespace nubix::tcp
