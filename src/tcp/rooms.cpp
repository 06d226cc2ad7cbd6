// The relay's member connections and the announcements of each room.
#include <fmt/format.h>

#include "comm/watchdog.h"
#include "log/log.h"
#include "runtime/spawn.h"
#include "tcp/join_rules.h"
#include "tcp/join_source.h"
#include "tcp/relay_send.h"
#include "tcp/room_changes.h"
#include "tcp/server_state.h"

namespace nubix::tcp {

asio::awaitable<void> server::handleConnection(asio::ip::tcp::socket connection) {
  asio::error_code remoteError;
  auto remote = connection.remote_endpoint(remoteError);
  auto conn = comm::Comm::New(std::move(connection));
  if (remoteError) {  // gone already
    log::Debug("{}", remoteError.message());
    conn->Close();
    co_return;
  }
  const std::string source = JoinSource(remote.address());
  auto joinLimit = comm::CloseAfter(conn, JOIN_TIME_LIMIT);
  auto first = co_await conn->Receive(MAX_JOIN_BYTES);
  joinLimit.Cancel();
  if (!first) {
    log::Debug("{}", first.error());
    conn->Close();
    co_return;
  }
  // The end of a forwarded link, not a join.
  if (forwarding && forwarding->Open(conn, *first)) co_return;
  auto join = validJoin(*first);
  if (!join) {
    log::Debug("bad join message: {}", join.error());
    conn->Close();
    co_return;
  }
  const std::string room = join->Room;
  const std::string id = join->Peer.ID;
  log::Debug("peer {} joining room {}", id, room);
  peerEntry entry;
  entry.info = join->Peer;
  reachOf(*first, conn->Connection(), entry);
  const bool extended = entry.reach.has_value();
  entry.conn = conn;
  entry.out = entry.changes ? std::make_shared<outbox>(conn, sendTimeLimit, changesListOf(room))
                            : std::make_shared<outbox>(conn, sendTimeLimit);
  if (auto refused = admit(room, id, source, std::move(entry))) {
    log::Debug("refused join of peer {} to room {}: {}", id, room, refused->why);
    // An extended member is told why, so that it tries again later; a plain
    // one finds the connection closed without a word, as ever.
    if (extended && refused->fromSource) {
      runtime::Spawn([conn, limit = sendTimeLimit]() -> asio::awaitable<void> {
        co_await SendWithin(conn, EncodeRefusal(REFUSED_FOR_ADDRESS), limit);
        conn->Close();
      });
    } else {
      conn->Close();
    }
    co_return;
  }
  paceFullLists(room);

  // Later frames are read until the connection ends, and discarded but an
  // extended member's asks; one longer than a join ends it at its header.
  Result<std::string> frame;
  for (;;) {
    frame = co_await conn->Receive(MAX_JOIN_BYTES);
    if (!frame) break;
    if (extended) laterFrame(room, id, conn, *frame);
  }
  leave(room, id, source, conn);
  // Said once the room no longer holds it: a join that follows the line finds its place free.
  log::Debug("peer {} left room {}: {}", id, room, frame.error());
  paceFullLists(room);
  conn->Close();
}

std::optional<joinRefusal> server::admit(const std::string& room, const std::string& id,
                                         const std::string& source, peerEntry entry) {
  std::lock_guard lock(rooms.Mutex);
  auto& info = rooms.rooms[room];  // not left empty: a refusal means it has members
  // An id stays with the connection that holds it until that connection ends.
  if (info.peers.count(id)) return joinRefusal{"id " + id + " is held by another connection"};
  if (info.peers.size() >= roomCap)
    return joinRefusal{fmt::format("the room holds {} members", info.peers.size())};
  std::size_t& fromSource = info.joined[source];
  if (fromSource >= joinsPerAddress)
    return joinRefusal{fmt::format("the room holds {} members from {}", fromSource, source), true};
  ++fromSource;
  RoomChange change;
  change.Joined = entry.info;
  change.Reach = entry.reach;
  if (change.Reach) change.Reach->ID = id;
  // Its full list goes first and holds this change.
  if (entry.changes) entry.out->AskFull();
  info.peers.emplace(id, std::move(entry));
  noteChange(info, std::move(change));
  return std::nullopt;
}

void server::leave(const std::string& room, const std::string& id, const std::string& source,
                   const std::shared_ptr<comm::Comm>& conn) {
  std::lock_guard lock(rooms.Mutex);
  auto found = rooms.rooms.find(room);
  if (found == rooms.rooms.end()) return;
  auto& info = found->second;
  if (auto mine = info.peers.find(id); mine != info.peers.end() && mine->second.conn == conn) {
    info.peers.erase(mine);
    info.asks.Forget(id);
    RoomChange change;
    change.Left = id;
    noteChange(info, std::move(change));
  }
  if (auto counted = info.joined.find(source); counted != info.joined.end() && --counted->second == 0)
    info.joined.erase(counted);
  if (info.peers.empty()) rooms.rooms.erase(found);
}

}  // namespace nubix::tcp
