#include "swarm/peer_link.h"

#include "crypt/crypt.h"
#include "runtime/pool.h"
#include "wire/link_sequence.h"

namespace nubix::swarm {

peerLink::peerLink(std::shared_ptr<comm::Comm> c, wire::Session session, bool d)
    : conn(std::move(c)),
      key(std::move(session.Key)),
      transcript(std::move(session.Transcript)),
      dialed(d),
      remote(conn->Connection()),
      requests(runtime::Executor(), MAX_QUEUED_REQUESTS),
      turn(std::make_shared<UplinkTurn>(runtime::Executor(), 1)),
      outgoing(runtime::Executor(), 1),
      frames(runtime::Executor(), 1) {}

// The number is taken where the connection fixes the order of its frames, so
// the numbers follow the wire even when several tasks send at once.
asio::awaitable<Result<void>> peerLink::Send(std::string& frame) {
  const comm::Comm::Seal seal = [this](std::string& buffer) -> Result<void> {
    if (!numbered.load()) return crypt::EncryptInPlace(buffer, key);
    return crypt::EncryptInPlace(buffer, key, wire::SequenceData(dialed, nextSent++));
  };
  co_return co_await conn->SendSealed(frame, seal);
}

std::shared_ptr<peerLink> newPeerLink(std::shared_ptr<comm::Comm> conn, wire::Session session, bool dialed) {
  return std::make_shared<peerLink>(std::move(conn), std::move(session), dialed);
}

}  // namespace nubix::swarm
