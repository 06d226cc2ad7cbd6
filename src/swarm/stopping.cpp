// Stopping a chunk's blocks (wire/stop_message.h), this side as the receiver:
// a chunk asked of two links and taken whole from one is stopped at the
// other, and the chunk a link is sending may end before its last block once
// this side no longer wants it from there.
#include <fmt/format.h>

#include "log/log.h"
#include "runtime/pool.h"
#include "swarm/client_state.h"
#include "swarm/link_send.h"

namespace nubix::swarm {

void client::stopAt(const std::shared_ptr<peerLink>& link, const std::string& fileId, std::int64_t offset) {
  if (!link->peerStop) return;  // a plain peer, or one that sends whole chunks: its copy is dropped
  auto near = runtime::NewStrand(link->conn->Executor());
  spawn(near, sendStop(link, wire::stopMessage{fileId, offset}));
}

asio::awaitable<void> client::sendStop(std::shared_ptr<peerLink> link, wire::stopMessage stop) {
  if (auto sent = co_await sendText(*link, wire::EncodeStop(stop)); !sent) {
    log::Debug("stop failed: {}", sent.error());  // the copy, if it comes, is dropped
  }
}

bool client::chunkUnwanted(const peerLink& link, const std::string& fileId, std::int64_t offset) {
  std::lock_guard lock(mu_);
  return !picker_.awaits(&link, fileId, offset);
}

}  // namespace nubix::swarm
