#include "swarm/peer_link.h"

#include "runtime/pool.h"

namespace nubix::swarm {

peerLink::peerLink(std::shared_ptr<comm::Comm> c, std::string k)
    : conn(std::move(c)),
      key(std::move(k)),
      remote(conn->Connection()),
      requests(runtime::Executor(), MAX_QUEUED_REQUESTS),
      turn(std::make_shared<UplinkTurn>(runtime::Executor(), 1)),
      outgoing(runtime::Executor(), 1),
      frames(runtime::Executor(), 1) {}

std::shared_ptr<peerLink> newPeerLink(std::shared_ptr<comm::Comm> conn, std::string key) {
  return std::make_shared<peerLink>(std::move(conn), std::move(key));
}

}  // namespace nubix::swarm
