// Answering a peer's requests: each link's server takes the requests in the
// order they arrived and, holding one of this client's uplink slots, reads
// and seals one chunk at a time while the chunk before it is being sent.
#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "log/log.h"
#include "runtime/sleep.h"
#include "runtime/spawn.h"
#include "swarm/chunk_frame.h"
#include "swarm/chunk_geometry.h"
#include "swarm/client_state.h"
#include "swarm/peer_messages.h"

namespace nubix::swarm {

asio::awaitable<void> client::serveRequests(std::shared_ptr<peerLink> link) {
  for (;;) {
    auto [ec, request] =
        co_await link->requests.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto chunk = co_await serveRequest(link, request);
    if (!chunk) {
      log::Debug("handling {} message: {}", TypeRequest, chunk.error());
      continue;
    }
    if (chunk->envelopes.empty()) continue;  // not held: no answer
    auto [closed] = co_await link->outgoing.async_send(asio::error_code{}, std::move(*chunk),
                                                       asio::experimental::as_tuple(asio::use_awaitable));
    if (closed) co_return;
  }
}

// The sealed chunk message answering one request, with its uplink slot, or
// an empty message when the chunk is not held or the link is ending.
asio::awaitable<Result<outgoingChunk>> client::serveRequest(const std::shared_ptr<peerLink>& link,
                                                            const ServeRequest& request) {
  sharedFile file;
  {
    std::lock_guard lock(mu_);
    auto found = files_.find(request.fileId);
    if (found == files_.end()) co_return outgoingChunk{};
    file = found->second;
  }
  if (!IsChunkOffset(file.entry.Size, request.offset) || !file.store->HasChunk(request.offset)) {
    co_return outgoingChunk{};
  }
  auto key = fmt::format("{}:{}", request.fileId, request.offset);
  auto slot = co_await uplink_.Acquire(link->turn, key);
  if (!slot) co_return outgoingChunk{};
  // Reading and sealing are blocking and heavy: both run off the network threads.
  // A peer that announced blocks gets the chunk as raw blocks, so that its
  // other messages can go out between them; any other (and any file id that
  // a block cannot name), one chunk message.
  const bool asBlocks =
      link->peerBlocks.load() && !request.fileId.empty() && request.fileId.size() <= MAX_BLOCK_FILE_ID;
  auto readAndSeal = [&]() -> Result<std::vector<std::string>> {
    auto data = file.store->ReadChunk(request.offset);
    if (!data) return Fail(data.error());
    if (asBlocks) return sealChunkBlocks(link->key, request.fileId, request.offset, *data, BLOCK_SIZE);
    Message chunk;
    chunk.Type = TypeChunk;
    chunk.FileID = request.fileId;
    chunk.Offset = request.offset;
    chunk.Data = std::move(*data);
    auto sealed = sealMessage(link->key, chunk);
    if (!sealed) return Fail(sealed.error());
    return std::vector<std::string>{std::move(*sealed)};
  };
  auto envelopes = co_await runtime::Offload(readAndSeal);
  if (!envelopes) co_return Fail(envelopes.error());
  log::Progress("sending {} chunk {}/{} to {}", shownName(file.entry), ChunkNumber(request.offset),
                ChunkCount(file.entry.Size), link->remote);
  Counters().Sent(ChunkLength(file.entry.Size, request.offset));
  outgoingChunk out;
  out.envelopes = std::move(*envelopes);
  out.slot = std::move(slot);
  co_return out;
}

asio::awaitable<void> client::sendChunks(std::shared_ptr<peerLink> link) {
  for (;;) {
    auto [ec, chunk] =
        co_await link->outgoing.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    spawn(releaseLater(chunk.slot));
    // Each block is a frame of its own: what other tasks queue meanwhile
    // (requests, announcements) goes out between them.
    for (const auto& envelope : chunk.envelopes) {
      if (auto sent = co_await link->conn->Send(envelope); !sent) {
        log::Debug("handling {} message: {}", TypeRequest, sent.error());
        break;
      }
    }
    chunk.slot->Release();
  }
}

asio::awaitable<void> client::releaseLater(std::shared_ptr<uplinkSlot> slot) {
  co_await runtime::Sleep(UPLINK_SLOT_TIME);
  slot->Release();
}

}  // namespace nubix::swarm
