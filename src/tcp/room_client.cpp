#include "tcp/room_client.h"

#include "log/log.h"
#include "runtime/spawn.h"
#include "tcp/followed_room.h"
#include "tcp/reach_forward.h"
#include "tcp/reach_punch.h"
#include "tcp/room_changes.h"

namespace nubix::tcp {
namespace {

// Hands the room's copy on: what it tells of the extended members first.
void publish(const RoomMembership& membership, const followedRoom& room) {
  if (auto reach = room.Reach()) membership.reach->Set(std::move(*reach), room.Forwards());
  membership.peers.Put(room.Peers());
}

// A message of the relay extension other than a list, to an extended member.
void extensionMessage(const std::shared_ptr<comm::Comm>& c, const RoomMembership& membership,
                      followedRoom& room, std::string_view type, std::string_view body,
                      const JoinOptions& options) {
  if (type == PUNCH_TYPE) {
    if (auto peer = DecodePunch(body); options.onSignal && peer && *peer) options.onSignal(**peer);
    return;
  }
  if (type == FORWARD_TYPE) {
    auto answer = DecodeForward(body);
    if (options.onForward && answer && *answer && !(*answer)->peer.empty() && !(*answer)->token.empty())
      options.onForward((*answer)->peer, (*answer)->token);
    return;
  }
  auto notice = DecodeReachNotice(body);
  if (!notice || !*notice) return;
  if ((*notice)->Type == REFUSED_TYPE) {
    if ((*notice)->Reason == REFUSED_FOR_ADDRESS) membership.refused->store(true);
    return;
  }
  if ((*notice)->Type != CHANGE_TYPE) return;
  switch (room.Change((*notice)->Change)) {
    case followedRoom::taken::applied:
      publish(membership, room);
      return;
    case followedRoom::taken::askFull:
      log::Debug("relay change {} does not follow the list held; asking for the full list",
                 (*notice)->Change.Seq);
      // Sent from its own task: the reader goes on reading meanwhile.
      runtime::Spawn([c]() -> asio::awaitable<void> {
        if (auto sent = co_await c->Send(EncodeListAsk()); !sent) log::Debug("{}", sent.error());
      });
      return;
    case followedRoom::taken::ignored:
      return;
  }
}

asio::awaitable<void> readMemberLists(std::shared_ptr<comm::Comm> c, RoomMembership membership, bool extended,
                                      JoinOptions options) {
  followedRoom room;
  for (;;) {
    auto body = co_await c->Receive();
    if (!body) {
      log::Debug("relay connection closed: {}", body.error());
      membership.peers.Close();
      co_return;
    }
    auto message = DecodeControlMessage(*body);
    if (!message) continue;
    if (message->Type != "peers") {
      if (extended) extensionMessage(c, membership, room, message->Type, *body, options);
      continue;
    }
    if (!extended) {  // a plain member takes the list as it comes
      membership.peers.Put(std::move(message->Peers));
      continue;
    }
    std::optional<ReachList> reach;
    if (auto told = DecodeReachPeers(*body); told) reach = std::move(*told);
    room.Full(message->Peers, reach);
    publish(membership, room);
  }
}

}  // namespace

void reachBoard::Set(std::vector<ReachMember> members, bool forwards) {
  std::lock_guard lock(mu_);
  members_ = std::move(members);
  forwards_ = forwards;
}

bool reachBoard::Forwards() const {
  std::lock_guard lock(mu_);
  return forwards_;
}

std::optional<std::vector<ReachMember>> reachBoard::Get() const {
  std::lock_guard lock(mu_);
  return members_;
}

asio::awaitable<Result<RoomMembership>> JoinRoom(std::string address, std::string room, PeerInfo self,
                                                 std::optional<std::chrono::milliseconds> timelimit,
                                                 JoinOptions options) {
  // Keepalive: a relay connection carries nothing for long spells, and one
  // that died silently (a router that forgot it) must still end.
  auto c = co_await comm::NewConnection(address, timelimit,
                                        comm::DialOptions{.fromPort = options.fromPort, .keepAlive = true});
  if (!c) {
    log::Debug("{}", c.error());
    co_return Fail(c.error());
  }
  ControlMessage join;
  join.Type = "join";
  join.Room = room;
  join.Peer = self;
  const std::string body =
      options.advertise ? EncodeReachJoin(join, *options.advertise) : EncodeControlMessage(join);
  if (auto sent = co_await (*c)->Send(body); !sent) {
    log::Debug("{}", sent.error());
    (*c)->Close();
    co_return Fail(sent.error());
  }
  RoomMembership membership;
  membership.c = *c;
  const bool extended = options.advertise.has_value();
  runtime::Spawn(readMemberLists(*c, membership, extended, std::move(options)));
  co_return membership;
}

}  // namespace nubix::tcp
