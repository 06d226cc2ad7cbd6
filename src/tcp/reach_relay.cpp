// The relay's side of the relay extension: what it keeps of a member that
// joined with it, and the asks for a simultaneous open it matches (asks to
// be forwarded: forward_relay.cpp).
#include "log/log.h"
#include "runtime/spawn.h"
#include "tcp/reach_punch.h"
#include "tcp/relay_send.h"
#include "tcp/server_state.h"

namespace nubix::tcp {

std::optional<ReachMember> server::reachOf(std::string_view join, const std::string& seen) const {
  if (!reachExtension) return std::nullopt;
  auto addrs = DecodeReachJoin(join);
  if (!addrs || !*addrs) return std::nullopt;
  log::Debug("peer at {} speaks the relay extension, advertising {} addresses", seen, (*addrs)->size());
  return ReachMember{.ID = {}, .Seen = seen, .Addrs = std::move(**addrs)};
}

void server::laterFrame(const std::string& room, const std::string& id,
                        const std::shared_ptr<comm::Comm>& conn, std::string_view frame) {
  if (forwardAsked(room, id, conn, frame)) return;
  auto target = DecodePunch(frame);
  if (!target || !*target || **target == id) return;
  std::shared_ptr<comm::Comm> other;
  {
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found == rooms.rooms.end()) return;
    auto& info = found->second;
    // Only between two extended members of this room, the asker on the
    // connection that holds its id.
    auto asker = info.peers.find(id);
    auto peer = info.peers.find(**target);
    if (asker == info.peers.end() || asker->second.conn != conn || peer == info.peers.end() ||
        !peer->second.reach)
      return;
    if (!info.asks.Ask(id, **target, punchAsks::Clock::now())) return;
    other = peer->second.conn;
  }
  log::Debug("signalling peers {} and {} of room {} to dial each other", id, **target, room);
  runtime::Spawn(SendWithin(conn, EncodePunch(**target), sendTimeLimit));
  runtime::Spawn(SendWithin(other, EncodePunch(id), sendTimeLimit));
}

}  // namespace nubix::tcp
