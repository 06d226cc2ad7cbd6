// Receiving: taking the chunks asked of a link, writing them, announcing each
// with "have" and verifying a file when its last chunk is in; and sending the
// requests the request choice picks. Learning the files is learning.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <span>
#include <unordered_map>

#include "chunks/chunk_geometry.h"
#include "log/log.h"
#include "runtime/pool.h"
#include "runtime/spawn.h"
#include "swarm/client_state.h"
#include "swarm/link_send.h"

namespace nubix::swarm {

namespace {
// Offsets of one announcement recorded in one holding of the lock.
constexpr std::size_t ANNOUNCE_STEP = 65536;
}  // namespace

// A long announcement (a manifest may list millions of chunks) is recorded
// in steps of ANNOUNCE_STEP offsets, the lock released and the io thread
// given to other tasks between them, so that no other link, handshake or
// lock holder waits on it for long. The link is asked for chunks once all of
// it is recorded.
asio::awaitable<void> client::considerRequests(const std::string& fileId,
                                               const std::vector<std::int64_t>& offsets,
                                               std::shared_ptr<peerLink> link) {
  const std::span<const std::int64_t> all(offsets);
  for (std::size_t done = 0;;) {
    auto step = all.subspan(done, std::min(ANNOUNCE_STEP, all.size() - done));
    done += step.size();
    bool last = done == all.size();
    bool goOn = true;
    bool overCap = false;
    pickThenSend([&](std::vector<chunkRequest>& requests) {
      auto file = files_.find(fileId);
      if (file == files_.end()) {
        // Announcements of a file still being opened are kept for it; those
        // of unknown files are ignored. Files are never forgotten, so this
        // happens only at the first step.
        if (auto opening = opening_.find(fileId); opening != opening_.end())
          opening->second.announced.emplace_back(link, offsets);
        goOn = false;
        return;
      }
      linkRecord* record = recordOf(*link);
      goOn = record != nullptr;
      if (!goOn) return;
      // What a link of another claim announces is kept with its claim; what
      // a link of the digests feature announces waits for the file's leaves.
      if (done == step.size() &&
          (heldUnderOtherClaim(*record, fileId, offsets) || deferUntilLeaves(link, fileId, offsets))) {
        goOn = false;
        return;
      }
      overCap = !picker_.announce(link.get(), fileId, step);
      if (last && !overCap) pickRequests(link, requests);
    });
    if (overCap) {
      log::Debug("peer {} announced more than {} chunks or {} pages of them; ending the link", link->remote,
                 picker::MAX_ANNOUNCED_CHUNKS_PER_LINK, picker::MAX_ANNOUNCED_PAGES_PER_LINK);
      link->conn->Close();  // ends the link's reader, which tears the link down
      co_return;
    }
    if (!goOn || last) co_return;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

Result<void> client::receiveChunk(const std::shared_ptr<peerLink>& link, wire::Message& message) {
  std::string name;
  std::int64_t size = 0;
  picker::delivery verdict = picker::delivery::unasked;
  pickThenSend([&](std::vector<chunkRequest>& requests) {
    auto file = files_.find(message.FileID);
    if (file == files_.end()) return;
    name = shownName(file->second.entry);
    size = file->second.entry.Size;
    verdict = picker_.delivered(link.get(), message.FileID, message.Offset, message.Data.size(),
                                std::chrono::steady_clock::now());
    // Every link: a taken chunk may leave one with free slots due a second
    // ask, and a refused one is asked of another holder.
    if (verdict != picker::delivery::unasked) pickForAllLinks(requests);
  });
  if (verdict != picker::delivery::taken) return {};
  log::Progress("received {} chunk {}/{} from {}", name, chunks::ChunkNumber(message.Offset),
                chunks::ChunkCount(size), link->remote);
  // Started beside the link's reader, and so without waking another thread.
  auto near = runtime::NewStrand(link->conn->Executor());
  spawn(near, storeChunk(std::move(message.FileID), message.Offset, std::move(message.Data), link));
  return {};
}

// A chunk from a link of the digests feature is checked against its leaf
// before it is written, and so before it is announced or served.
asio::awaitable<void> client::storeChunk(std::string fileId, std::int64_t offset, std::string data,
                                         std::shared_ptr<peerLink> from) {
  sharedFile file;
  bool ending = false;
  std::optional<digests::Digest> leaf;
  {
    std::lock_guard lock(mu_);
    file = files_.at(fileId);
    leaf = leafToMatch(*from, file, offset);
    // Once the run is ending no write starts, so that none is cut off half
    // done when the process exits.
    ending = runError_.has_value();
    if (!ending) ++writesInFlight_;
  }
  if (ending) {
    pickThenSend([&](std::vector<chunkRequest>& requests) {
      if (picker_.written(fileId, offset, false)) pickForAllLinks(requests);
    });
    co_return;
  }
  bool matches = true;
  auto write = [&]() -> Result<void> {
    if (leaf && digests::ChunkLeaf(data) != *leaf) {
      matches = false;
      return {};
    }
    return file.store->WriteChunk(offset, data);
  };
  auto written = co_await runtime::Offload(write);
  if (!matches) {
    rejectChunk(from, file, offset);
    co_return;
  }
  if (written && file.progress) {
    file.progress->Add(static_cast<std::int64_t>(data.size()));
    Counters().Received(from->mark);
  }
  bool verifyNow = false;
  pickThenSend([&](std::vector<chunkRequest>& requests) {
    --writesInFlight_;
    ending = runError_.has_value();
    if (picker_.written(fileId, offset, written.has_value())) pickForAllLinks(requests);
    if (written) chunkWritten(fileId);
    // The store may be complete while another chunk's write is yet to be
    // recorded here; the check starts with the last record, so that no
    // write is still in flight when a failed copy is withdrawn.
    if (written && picker_.complete(fileId) && file.store->Complete() &&
        verifyStarted_.insert(fileId).second) {
      verifyNow = true;
      ++verifying_;
    }
  });
  if (ending) wake_.Put(true);
  if (!written) {
    log::Debug("handling {} message: {}", wire::TypeChunk, written.error());
    // Every later write would fail too (a full disk, or standard output
    // gone): the run ends, naming the file.
    if (written.error().Is(ErrorKind::no_space) || opts_.Stdout)
      endRun(Error::Wrap(fmt::format("could not receive {}: ", shownName(file.entry)), written.error()));
    co_return;
  }
  announce(fileId, offset);
  if (verifyNow) co_await verify(std::move(file));
}

// Checks a file whose last chunk this run wrote against its digest; one
// that fails is withdrawn and fetched again (withdrawal.cpp).
asio::awaitable<void> client::verify(sharedFile file) {
  auto verifyHash = [&] { return file.store->VerifyHash(file.entry.Hash); };
  auto matches = co_await runtime::Offload(verifyHash);
  std::optional<Error> failure;
  if (!matches) {
    failure = Error(fmt::format("could not verify {}: {}", shownName(file.entry), matches.error()));
  } else if (!*matches) {
    failure = Error(fmt::format("{} failed hash verification after transfer{}", shownName(file.entry),
                                opts_.Stdout ? "; the data written to standard output is bad" : ""));
  }
  if (failure) {
    log::Error("{}", failure->Message());
  } else {
    log::Info("{} complete and verified", shownName(file.entry));
  }
  bool again = false;  // withdrawn and being fetched again, against another claim or the same
  if (matches && !*matches) {
    again = co_await fetchAnotherClaim(file, false);
    if (!again) again = co_await withdrawFailed(file);
  }
  if (matches && *matches) {
    co_await blameSuppliers(file);
    // Another claim made meanwhile is fetched beside the copy that verified;
    // one made later is, from then on (noteClaim).
    bool ours = false;  // not being taken up by a revive already
    {
      std::lock_guard lock(mu_);
      if (auto held = files_.find(file.entry.ID); held != files_.end()) held->second.verified = true;
      ours = reviving_.insert(file.entry.ID).second;
    }
    tellRoot(file.entry.ID);
    if (ours) {
      co_await fetchAnotherClaim(file, true);
      std::lock_guard lock(mu_);
      reviving_.erase(file.entry.ID);
    }
  }
  {
    std::lock_guard lock(mu_);
    --verifying_;
    if (failure && !again) unverified_.insert_or_assign(file.entry.ID, std::move(*failure));
    if (!failure) unverified_.erase(file.entry.ID);  // a chunk's failures were made good after all
  }
  wake_.Put(true);
}

void client::announce(const std::string& fileId, std::int64_t offset) {
  if (opts_.Stdout) return;  // nothing streamed is kept to offer
  std::vector<std::shared_ptr<peerLink>> snapshot;
  {
    std::lock_guard lock(mu_);
    // A link whose manifest is yet to be made learns of the chunk from it,
    // one the file's news is on its way to from the news; one whose manifest
    // is on its way hears of it right after.
    for (auto& [_, record] : links_) {
      if (!record.manifestBuilt || record.newsPending.contains(fileId)) continue;
      if (record.manifestSent) {
        snapshot.push_back(record.link);
      } else {
        record.havesHeld.emplace_back(fileId, offset);
      }
    }
  }
  // Each is sent from its link's own io thread, where its connection queues it.
  for (auto& link : snapshot) {
    auto near = runtime::NewStrand(link->conn->Executor());
    spawn(near, sendHave(link, fileId, offset));
  }
}

asio::awaitable<void> client::sendHave(std::shared_ptr<peerLink> link, std::string fileId,
                                       std::int64_t offset) {
  wire::Message have;
  have.Type = wire::TypeHave;
  have.FileID = std::move(fileId);
  have.Offset = offset;
  co_await sendMessage(*link, have);  // a failed announcement is of no consequence
}

void client::sendRequests(std::vector<chunkRequest> requests) {
  std::unordered_map<peerLink*, std::vector<chunkRequest>> batches;
  for (auto& r : requests) batches[r.link.get()].push_back(std::move(r));
  for (auto& [link, batch] : batches) {
    auto to = batch.front().link;
    auto near = runtime::NewStrand(to->conn->Executor());
    spawn(near, sendRequestBatch(std::move(to), std::move(batch)));
  }
}

// Requests are sent by a task of their own, never by a link's reader, so that
// a reader never waits on its own peer.
asio::awaitable<void> client::sendRequestBatch(std::shared_ptr<peerLink> link,
                                               std::vector<chunkRequest> batch) {
  for (const auto& r : batch) {
    wire::Message request;
    request.Type = wire::TypeRequest;
    request.FileID = r.fileId;
    request.Offset = r.offset;
    auto sent = co_await sendMessage(*link, request);
    if (!sent) {
      log::Debug("request failed: {}", sent.error());
      co_return;  // the rest stay pending with this link until it ends
    }
  }
}

}  // namespace nubix::swarm
