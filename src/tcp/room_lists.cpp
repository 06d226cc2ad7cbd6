// What the relay sends a room's members: full lists, paced, to the members
// that read no changes, and to the members that read them each change, with
// a full list when they join or where one is due.
#include <algorithm>

#include "runtime/sleep.h"
#include "runtime/spawn.h"
#include "tcp/server_state.h"

namespace nubix::tcp {
namespace {

// The room's plain list and, when `withReach`, its extended members.
void takeList(const roomInfo& info, bool withReach, ControlMessage& list, std::vector<ReachMember>& reach) {
  list.Type = "peers";
  list.Peers.reserve(info.peers.size());
  for (const auto& [id, entry] : info.peers) {
    list.Peers.push_back(entry.info);
    if (withReach && entry.reach) {
      reach.push_back(*entry.reach);
      reach.back().ID = id;
    }
  }
}

}  // namespace

void server::noteChange(roomInfo& info, RoomChange change) {
  change.Seq = ++info.snapshots;
  info.list.reset();
  std::shared_ptr<const std::string> body;
  for (const auto& [id, entry] : info.peers) {
    if (!entry.changes) continue;
    // Encoded once, for the first member that reads it.
    if (!body) body = std::make_shared<const std::string>(EncodeRoomChange(change));
    entry.out->Change(change.Seq, body);
  }
}

void server::paceFullLists(const std::string& room) {
  bool later = false;
  {
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found == rooms.rooms.end() || found->second.fullDue) return;
    auto& info = found->second;
    const auto now = std::chrono::steady_clock::now();
    later = now < info.fullPace - (FULL_LIST_BURST - 1) * fullListPeriod;
    if (later) {
      info.fullDue = true;
    } else {
      info.fullPace = std::max(info.fullPace, now) + fullListPeriod;
    }
  }
  if (!later) {
    sendFullLists(room);
    return;
  }
  // The task holds the server, as every task of it does.
  runtime::Spawn([self = shared_from_this(), room] { return self->fullListsLater(room); });
}

asio::awaitable<void> server::fullListsLater(std::string room) {
  std::chrono::steady_clock::time_point due;
  {
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found == rooms.rooms.end()) co_return;
    due = found->second.fullPace - (FULL_LIST_BURST - 1) * fullListPeriod;
  }
  co_await runtime::SleepUntil(due);
  {
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found == rooms.rooms.end()) co_return;
    auto& info = found->second;
    info.fullDue = false;
    info.fullPace = std::max(info.fullPace, std::chrono::steady_clock::now()) + fullListPeriod;
  }
  sendFullLists(room);
}

void server::sendFullLists(const std::string& room) {
  ControlMessage list;
  std::vector<ReachMember> reach;
  std::vector<std::shared_ptr<outbox>> plain, extended;
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found == rooms.rooms.end()) return;
    const auto& info = found->second;
    for (const auto& [id, entry] : info.peers) {
      if (!entry.changes) (entry.reach ? extended : plain).push_back(entry.out);
    }
    if (plain.empty() && extended.empty()) return;  // every member reads changes
    seq = info.snapshots;
    takeList(info, !extended.empty(), list, reach);
  }
  // Encoded once; every plain recipient gets the same bytes, and so does
  // every extended one.
  if (!plain.empty()) {
    auto body = std::make_shared<const std::string>(EncodeControlMessage(list));
    for (const auto& to : plain) to->Offer(seq, body);
  }
  if (extended.empty()) return;
  auto body = std::make_shared<const std::string>(EncodeReachPeers(list, reach, seq, forwarding != nullptr));
  for (const auto& to : extended) to->Offer(seq, body);
}

std::optional<fullList> server::changesList(const std::string& room) {
  ControlMessage list;
  std::vector<ReachMember> reach;
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found == rooms.rooms.end()) return std::nullopt;
    const auto& info = found->second;
    if (info.list && info.listSeq == info.snapshots) return fullList{info.listSeq, info.list};
    seq = info.snapshots;
    takeList(info, true, list, reach);
  }
  auto body = std::make_shared<const std::string>(EncodeReachPeers(list, reach, seq, forwarding != nullptr));
  {
    // Kept for the next member that needs it, unless the room changed meanwhile.
    std::lock_guard lock(rooms.Mutex);
    auto found = rooms.rooms.find(room);
    if (found != rooms.rooms.end() && found->second.snapshots == seq) {
      found->second.list = body;
      found->second.listSeq = seq;
    }
  }
  return fullList{seq, std::move(body)};
}

fullListSource server::changesListOf(const std::string& room) {
  return [weak = weak_from_this(), room]() -> std::optional<fullList> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return self->changesList(room);
  };
}

}  // namespace nubix::tcp
