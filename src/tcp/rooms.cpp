// The relay's member connections and the announcements of each room.
#include <fmt/format.h>

#include "log/log.h"
#include "tcp/server_state.h"

namespace nubix::tcp {

asio::awaitable<void> server::handleConnection(asio::ip::tcp::socket connection) {
  auto conn = comm::Comm::New(std::move(connection));
  auto first = co_await conn->Receive();
  if (!first) {
    log::Debug("{}", first.error());
    conn->Close();
    co_return;
  }
  auto join = DecodeControlMessage(*first);
  if (!join || join->Type != "join" || join->Room.empty() || join->Peer.ID.empty()) {
    // A body that decoded but is no valid join has no decoding error to show.
    std::string why = join ? std::string("<nil>") : join.error().Message();
    log::Debug("bad join message: {}", why);
    conn->Close();
    co_return;
  }
  const std::string room = join->Room;
  const std::string id = join->Peer.ID;
  log::Debug("peer {} joining room {}", id, room);
  peerEntry entry;
  entry.info = join->Peer;
  entry.conn = conn;
  entry.out = std::make_shared<outbox>(conn, sendTimeLimit);
  {
    std::lock_guard lock(rooms.Mutex);
    rooms.rooms[room].peers[id] = std::move(entry);
  }
  broadcastPeers(room);

  // Later frames are read and discarded until the connection ends.
  Result<std::string> frame;
  do {
    frame = co_await conn->Receive();
  } while (frame);
  log::Debug("peer {} left room {}: {}", id, room, frame.error());
  {
    std::lock_guard lock(rooms.Mutex);
    if (auto found = rooms.rooms.find(room); found != rooms.rooms.end()) {
      found->second.peers.erase(id);
      if (found->second.peers.empty()) rooms.rooms.erase(found);
    }
  }
  broadcastPeers(room);
  conn->Close();
}

void server::broadcastPeers(const std::string& room) {
  ControlMessage announcement;
  announcement.Type = "peers";
  std::vector<std::shared_ptr<outbox>> recipients;
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found == rooms.rooms.end()) return;
    seq = ++found->second.snapshots;
    announcement.Peers.reserve(found->second.peers.size());
    recipients.reserve(found->second.peers.size());
    for (const auto& [id, entry] : found->second.peers) {
      announcement.Peers.push_back(entry.info);
      recipients.push_back(entry.out);
    }
  }
  // Encoded once; every recipient gets the same bytes.
  auto body = std::make_shared<const std::string>(EncodeControlMessage(announcement));
  for (const auto& to : recipients) to->Offer(seq, body);
}

}  // namespace nubix::tcp
