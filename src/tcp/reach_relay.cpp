// The relay's side of the relay extension: what it keeps of a member that
// joined with it, the asks for a simultaneous open it matches (asks to be
// forwarded: forward_relay.cpp), and a member's asks for the full list.
#include "log/log.h"
#include "runtime/spawn.h"
#include "tcp/reach_punch.h"
#include "tcp/relay_send.h"
#include "tcp/room_changes.h"
#include "tcp/server_state.h"

namespace nubix::tcp {

void server::reachOf(std::string_view join, const std::string& seen, peerEntry& entry) const {
  if (!reachExtension) return;
  auto told = DecodeReachJoin(join);
  if (!told || !*told) return;
  log::Debug("peer at {} speaks the relay extension, advertising {} addresses", seen, (*told)->Addrs.size());
  entry.reach = ReachMember{.ID = {}, .Seen = seen, .Addrs = std::move((*told)->Addrs)};
  entry.changes = (*told)->Changes == CHANGES_VERSION;
}

void server::laterFrame(const std::string& room, const std::string& id,
                        const std::shared_ptr<comm::Comm>& conn, std::string_view frame) {
  if (forwardAsked(room, id, conn, frame)) return;
  if (auto notice = DecodeReachNotice(frame); notice && *notice && (*notice)->Type == LIST_ASK_TYPE) {
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found == rooms.rooms.end()) return;
    // Of the connection that holds the id; several asks before it goes out
    // are one full list.
    auto asker = found->second.peers.find(id);
    if (asker != found->second.peers.end() && asker->second.conn == conn && asker->second.changes)
      asker->second.out->AskFull();
    return;
  }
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
