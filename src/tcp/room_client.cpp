#include "tcp/room_client.h"

#include "log/log.h"
#include "runtime/spawn.h"
#include "tcp/reach_forward.h"
#include "tcp/reach_punch.h"

namespace nubix::tcp {
namespace {

asio::awaitable<void> readMemberLists(std::shared_ptr<comm::Comm> c, RoomMembership membership, bool extended,
                                      JoinOptions options) {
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
      if (!extended) continue;
      if (message->Type == PUNCH_TYPE && options.onSignal) {
        if (auto peer = DecodePunch(*body); peer && *peer) options.onSignal(**peer);
      } else if (message->Type == FORWARD_TYPE && options.onForward) {
        auto answer = DecodeForward(*body);
        if (answer && *answer && !(*answer)->peer.empty() && !(*answer)->token.empty())
          options.onForward((*answer)->peer, (*answer)->token);
      }
      continue;
    }
    if (extended) {
      bool forwards = false;
      if (auto reach = DecodeReachPeers(*body, &forwards); reach && *reach)
        membership.reach->Set(std::move(**reach), forwards);
    }
    membership.peers.Put(std::move(message->Peers));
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
