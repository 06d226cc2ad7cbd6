// The relay's side of the relay extension: what it keeps of a member that
// joined with it, and the asks for a simultaneous open it matches.
#include "comm/watchdog.h"
#include "log/log.h"
#include "runtime/spawn.h"
#include "tcp/reach_punch.h"
#include "tcp/server_state.h"

namespace nubix::tcp {
namespace {

// Sends a signal on a member's connection, cutting off a member that does
// not read it in time, as its lists are.
asio::awaitable<void> sendSignal(std::shared_ptr<comm::Comm> conn, std::string body,
                                 std::chrono::steady_clock::duration limit) {
  auto watchdog = comm::CloseAfter(conn, limit);
  auto sent = co_await conn->Send(body);
  watchdog.Cancel();
  if (!sent) log::Debug("{}", sent.error());
}

}  // namespace

std::optional<ReachMember> server::reachOf(std::string_view join, const std::string& seen) const {
  if (!reachExtension) return std::nullopt;
  auto addrs = DecodeReachJoin(join);
  if (!addrs || !*addrs) return std::nullopt;
  log::Debug("peer at {} speaks the relay extension, advertising {} addresses", seen, (*addrs)->size());
  return ReachMember{.ID = {}, .Seen = seen, .Addrs = std::move(**addrs)};
}

void server::laterFrame(const std::string& room, const std::string& id,
                        const std::shared_ptr<comm::Comm>& conn, std::string_view frame) {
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
  runtime::Spawn(sendSignal(conn, EncodePunch(**target), sendTimeLimit));
  runtime::Spawn(sendSignal(other, EncodePunch(id), sendTimeLimit));
}

}  // namespace nubix::tcp
