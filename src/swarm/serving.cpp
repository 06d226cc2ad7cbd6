// Answering a peer's requests: each link's server reads and seals one chunk
// at a time, in the order the requests arrived, while the chunk before it is
// being sent.
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "log/log.h"
#include "runtime/spawn.h"
#include "swarm/chunk_geometry.h"
#include "swarm/client_state.h"
#include "swarm/peer_messages.h"

namespace nubix::swarm {

asio::awaitable<void> client::serveRequests(std::shared_ptr<peerLink> link) {
  for (;;) {
    auto [ec, request] =
        co_await link->requests.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto envelope = co_await serveRequest(link, request);
    if (!envelope) {
      log::Debug("handling {} message: {}", "request", envelope.error());
      continue;
    }
    if (envelope->empty()) continue;  // not held: no answer
    auto [closed] = co_await link->outgoing.async_send(asio::error_code{}, std::move(*envelope),
                                                       asio::experimental::as_tuple(asio::use_awaitable));
    if (closed) co_return;
  }
}

// The sealed chunk message answering one request, or an empty text when the
// chunk is not held.
asio::awaitable<Result<std::string>> client::serveRequest(const std::shared_ptr<peerLink>& link,
                                                          const ServeRequest& request) {
  sharedFile file;
  {
    std::lock_guard lock(mu_);
    auto found = files_.find(request.fileId);
    if (found == files_.end()) co_return std::string();
    file = found->second;
  }
  if (!IsChunkOffset(file.entry.Size, request.offset) || !file.store->HasChunk(request.offset)) {
    co_return std::string();
  }
  // Reading and sealing are blocking and heavy: both run off the network threads.
  auto readAndSeal = [&]() -> Result<std::string> {
    auto data = file.store->ReadChunk(request.offset);
    if (!data) return Fail(data.error());
    Message chunk;
    chunk.Type = "chunk";
    chunk.FileID = request.fileId;
    chunk.Offset = request.offset;
    chunk.Data = std::move(*data);
    return sealMessage(link->key, chunk);
  };
  auto envelope = co_await runtime::Offload(readAndSeal);
  if (!envelope) co_return Fail(envelope.error());
  log::Info("sending {} chunk {}/{} to {}", file.entry.Name, ChunkNumber(request.offset),
            ChunkCount(file.entry.Size), link->remote);
  co_return envelope;
}

asio::awaitable<void> client::sendChunks(std::shared_ptr<peerLink> link) {
  for (;;) {
    auto [ec, envelope] =
        co_await link->outgoing.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    if (auto sent = co_await link->conn->Send(envelope); !sent) {
      log::Debug("handling {} message: {}", "request", sent.error());
    }
  }
}

}  // namespace nubix::swarm
