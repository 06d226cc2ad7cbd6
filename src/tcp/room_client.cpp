#include "tcp/room_client.h"

#include "log/log.h"
#include "runtime/spawn.h"

namespace nubix::tcp {
namespace {

asio::awaitable<void> readMemberLists(std::shared_ptr<comm::Comm> c,
                                      runtime::Mailbox<std::vector<PeerInfo>> peers) {
  for (;;) {
    auto body = co_await c->Receive();
    if (!body) {
      log::Debug("relay connection closed: {}", body.error());
      peers.Close();
      co_return;
    }
    auto message = DecodeControlMessage(*body);
    if (message && message->Type == "peers") peers.Put(std::move(message->Peers));
  }
}

}  // namespace

asio::awaitable<Result<RoomMembership>> JoinRoom(std::string address, std::string room, PeerInfo self,
                                                 std::optional<std::chrono::milliseconds> timelimit) {
  // Keepalive: a relay connection carries nothing for long spells, and one
  // that died silently (a router that forgot it) must still end.
  auto c = co_await comm::NewConnection(address, timelimit, comm::DialOptions{.keepAlive = true});
  if (!c) {
    log::Debug("{}", c.error());
    co_return Fail(c.error());
  }
  ControlMessage join;
  join.Type = "join";
  join.Room = room;
  join.Peer = self;
  const std::string body = EncodeControlMessage(join);
  if (auto sent = co_await (*c)->Send(body); !sent) {
    log::Debug("{}", sent.error());
    (*c)->Close();
    co_return Fail(sent.error());
  }
  RoomMembership membership;
  membership.c = *c;
  runtime::Spawn(readMemberLists(*c, membership.peers));
  co_return membership;
}

}  // namespace nubix::tcp
