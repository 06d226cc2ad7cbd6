// A link forwarded by the relay, the last resort of two extended members
// that neither their dials nor a simultaneous open joined: both ask a relay
// that forwards links, each opens a connection to the relay with the token
// of its answer, and the relay joins the two. The link on it is the same
// key-exchanged, encrypted link as any other, its handshake roles by id order
// as on a punched link.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "comm/dial.h"
#include "log/log.h"
#include "runtime/sleep.h"
#include "swarm/client_state.h"
#include "tcp/reach_forward.h"

namespace nubix::swarm {

asio::awaitable<void> client::askForwardAfter(std::string id) {
  co_await runtime::Sleep(FORWARD_ASK_AFTER);
  {
    std::lock_guard lock(dialedMu_);
    auto found = dialed_.find(id);
    if (!relayForwards_ || found == dialed_.end() || !found->second.listed || !found->second.extended ||
        found->second.linked())
      co_return;
  }
  log::Debug("asking the relay to forward a link with peer {}", id);
  // A named body: GCC 12 destroys a temporary with a string inside a
  // co_await's full expression twice.
  std::string ask = tcp::EncodeForward({.peer = id});
  co_await tellRelay(std::move(ask));
}

void client::forwardGranted(const std::string& id, const std::string& token) {
  {
    std::lock_guard lock(dialedMu_);
    auto found = dialed_.find(id);
    // Only a listed extended member not linked meanwhile.
    if (found == dialed_.end() || !found->second.listed || !found->second.extended || found->second.linked())
      return;
    if (!takeConnectionSlot()) return;
    ++found->second.forwardedConns;
  }
  connectingStarted(id);
  spawn(forwardLink(id, token));
}

asio::awaitable<void> client::forwardLink(std::string id, std::string token) {
  linkRole role{.dialed = true, .member = id, .forwarded = true, .initiates = initiatesWith(id)};
  auto socket = co_await comm::Dial(opts_.RelayAddress, FORWARD_DIAL_LIMIT);
  if (!socket) {
    log::Debug("could not open a forwarded link to peer {}: {}", id, socket.error());
    givenUp(role);
    co_return;
  }
  auto conn = peerConnection(std::move(*socket));
  const std::string first = tcp::EncodeForward({.token = token});
  if (auto sent = co_await conn->Send(first); !sent) {
    log::Debug("could not open a forwarded link to peer {}: {}", id, sent.error());
    conn->Close();
    givenUp(role);
    co_return;
  }
  log::Debug("opening a link to peer {} through the relay", id);
  // The link runs on the io thread of its connection, as every other does.
  const auto near = runtime::NewStrand(conn->Executor());
  auto up = linkUp(std::move(conn), std::move(role));
  co_await asio::co_spawn(near, std::move(up), asio::use_awaitable);
}

}  // namespace nubix::swarm
