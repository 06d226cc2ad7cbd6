// Answering a peer's requests: each link's server takes the requests in the
// order they arrived and, holding one of this client's uplink slots, reads
// and lays out one chunk at a time while the chunk before it is being sent;
// each frame is sealed as it is queued (peerLink::Send), where its number is
// taken.
#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "chunks/chunk_geometry.h"
#include "comm/watchdog.h"
#include "log/log.h"
#include "runtime/spawn.h"
#include "swarm/client_state.h"
#include "wire/chunk_frame.h"
#include "wire/peer_messages.h"

namespace nubix::swarm {

asio::awaitable<void> client::serveRequests(std::shared_ptr<peerLink> link) {
  for (;;) {
    auto [ec, request] =
        co_await link->requests.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto chunk = co_await serveRequest(link, request);
    if (!chunk) {
      log::Debug("handling {} message: {}", wire::TypeRequest, chunk.error());
      continue;
    }
    if (chunk->frames.empty()) continue;  // not held: no answer
    auto [closed] = co_await link->outgoing.async_send(asio::error_code{}, std::move(*chunk),
                                                       asio::experimental::as_tuple(asio::use_awaitable));
    if (closed) co_return;
  }
}

// The chunk message (or blocks) answering one request, laid out, with its uplink slot, or
// an empty message when the chunk is not held or the link is ending.
asio::awaitable<Result<outgoingChunk>> client::serveRequest(const std::shared_ptr<peerLink>& link,
                                                            const ServeRequest& request) {
  // A nubix peer's request is passed by when the peer took the chunk from
  // another link meanwhile: looked at before the wait for a slot, and its
  // turn ended (once, on every path) when the wait is over.
  auto turnEnds = [&] {
    std::lock_guard lock(mu_);
    linkRecord* record = recordOf(*link);
    return !link->peerNubix || (record && record->queuedAsks.serve(request.fileId, request.offset));
  };
  sharedFile file;
  {
    std::lock_guard lock(mu_);
    auto found = files_.find(request.fileId);
    linkRecord* record = recordOf(*link);
    if (!record) co_return outgoingChunk{};  // the link has ended
    const bool passedBy = link->peerNubix && record->queuedAsks.passesBy(request.fileId, request.offset);
    if (found == files_.end() || passedBy) {
      if (link->peerNubix) record->queuedAsks.serve(request.fileId, request.offset);
      co_return outgoingChunk{};
    }
    file = found->second;
  }
  if (!chunks::IsChunkOffset(file.entry.Size, request.offset)) {
    turnEnds();
    co_return outgoingChunk{};
  }
  if (!file.store->HasChunk(request.offset)) {
    turnEnds();
    askedForWithdrawn(link, file, request.offset);
    co_return outgoingChunk{};
  }
  auto key = fmt::format("{}:{}", request.fileId, request.offset);
  auto slot = co_await uplink_.Acquire(link->turn, key);
  if (!turnEnds() || !slot) co_return outgoingChunk{};
  // Reading is blocking and heavy: it runs off the network threads.
  // A peer that announced blocks gets the chunk as raw blocks, so that its
  // other messages can go out between them; any other (and any file id that
  // a block cannot name), one chunk message.
  const bool asBlocks =
      link->peerBlocks.load() && !request.fileId.empty() && request.fileId.size() <= wire::MAX_BLOCK_FILE_ID;
  auto readAndLayOut = [&]() -> Result<std::vector<std::string>> {
    if (asBlocks) {
      auto blocks = wire::layOutChunkBlocks(
          request.fileId, request.offset,
          static_cast<std::size_t>(chunks::ChunkLength(file.entry.Size, request.offset)), wire::BLOCK_SIZE);
      if (auto read = file.store->ReadChunkInto(request.offset, blocks.data); !read)
        return Fail(read.error());
      return std::move(blocks.frames);
    }
    auto data = file.store->ReadChunk(request.offset);
    if (!data) return Fail(data.error());
    wire::Message chunk;
    chunk.Type = wire::TypeChunk;
    chunk.FileID = request.fileId;
    chunk.Offset = request.offset;
    chunk.Data = std::move(*data);
    return std::vector<std::string>{wire::layOutMessage(chunk)};
  };
  auto frames = co_await runtime::Offload(readAndLayOut);
  if (!frames) co_return Fail(frames.error());
  log::Progress("sending {} chunk {}/{} to {}", shownName(file.entry), chunks::ChunkNumber(request.offset),
                chunks::ChunkCount(file.entry.Size), link->remote);
  Counters().Sent(chunks::ChunkLength(file.entry.Size, request.offset));
  Counters().peers.Served(link->mark);
  outgoingChunk out;
  out.frames = std::move(*frames);
  out.slot = std::move(slot);
  co_return out;
}

asio::awaitable<void> client::sendChunks(std::shared_ptr<peerLink> link) {
  // (Taken before the loop: GCC 12 destroys temporaries of an expression
  // that holds a co_await twice.)
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, chunk] =
        co_await link->outgoing.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // A send still under way after UPLINK_SLOT_TIME gives its slot back: a
    // peer that reads slowly holds up no other.
    comm::Watchdog slotLimit(executor, std::chrono::steady_clock::now() + UPLINK_SLOT_TIME,
                             [slot = chunk.slot]() -> std::optional<comm::Watchdog::Clock::time_point> {
                               slot->Release();
                               return std::nullopt;
                             });
    // Each block is a frame of its own: what other tasks queue meanwhile
    // (requests, announcements) goes out between them.
    for (auto& frame : chunk.frames) {
      if (auto sent = co_await link->Send(frame); !sent) {
        log::Debug("handling {} message: {}", wire::TypeRequest, sent.error());
        break;
      }
    }
    slotLimit.Cancel();
    chunk.slot->Release();
  }
}

}  // namespace nubix::swarm
