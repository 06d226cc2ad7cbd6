// Receiving: learning the files peers announce, taking the chunks asked of a
// link, writing them, announcing each with "have" and verifying a file when
// its last chunk is in; and sending the requests the request choice picks.
#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <span>
#include <unordered_map>

#include "log/log.h"
#include "runtime/spawn.h"
#include "swarm/chunk_geometry.h"
#include "swarm/client_state.h"
#include "swarm/file_name.h"
#include "swarm/limits.h"
#include "swarm/peer_messages.h"
#include "utils/byte_count.h"

namespace nubix::swarm {

namespace {
// Offsets of one announcement recorded in one holding of the lock.
constexpr std::size_t ANNOUNCE_STEP = 65536;
}  // namespace

asio::awaitable<void> client::learnFile(peerLink& link, const FileManifestEntry& entry) {
  auto name = receivableName(entry.Name);
  if (!name) co_return;
  if (entry.Size < 0 || entry.Size > MAX_FILE_SIZE) {
    log::Debug("ignoring {} from {}: size {} is out of range", *name, link.remote, entry.Size);
    co_return;
  }
  {
    std::lock_guard lock(mu_);
    if (files_.count(entry.ID) || opening_.count(entry.ID)) co_return;
    if (link.filesOpened >= MAX_FILES_PER_LINK) {
      if (link.filesOpened++ == MAX_FILES_PER_LINK) {
        log::Debug("peer {} announced more than {} new files; ignoring the rest", link.remote,
                   MAX_FILES_PER_LINK);
      }
      co_return;
    }
    if (receivedFiles_ + static_cast<int>(opening_.size()) >= MAX_RECEIVED_FILES) {
      if (!receivedLimitReached_) log::Warn("received {} files; ignoring further files", MAX_RECEIVED_FILES);
      receivedLimitReached_ = true;
      co_return;
    }
    ++link.filesOpened;
    opening_[entry.ID];  // other links' announcements wait here until the file is open
  }
  std::string path = pathInOutputFolder(opts_.OutDir, *name);
  auto open = [&] { return OpenChunkStore(path, entry.Size); };
  auto store = co_await runtime::Offload(open);
  std::vector<std::pair<std::weak_ptr<peerLink>, std::vector<std::int64_t>>> waiting;
  {
    std::lock_guard lock(mu_);
    waiting = std::move(opening_[entry.ID]);
    opening_.erase(entry.ID);
    if (store) {
      sharedFile learned;
      learned.entry = entry;
      learned.entry.Name = *name;
      learned.entry.Have.clear();
      learned.store = *store;
      learned.progress = Counters().Track(*name, entry.Size, **store);
      files_[entry.ID] = std::move(learned);
      picker_.addFile(entry.ID, entry.Size, (*store)->HaveOffsets());
      ++receivedFiles_;
    }
  }
  if (!store) {
    log::Error("could not open {} for receiving: {}", path, store.error());
    co_return;
  }
  log::Info("new file in room: {} ({})", *name, utils::ByteCountDecimal(entry.Size));
  if ((*store)->Path() != path) log::Info("receiving {} into {}", *name, (*store)->Path());
  for (auto& [peer, offsets] : waiting) {
    if (auto live = peer.lock()) co_await considerRequests(entry.ID, offsets, live);
  }
}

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
          opening->second.emplace_back(link, offsets);
        goOn = false;
        return;
      }
      goOn = link->live;
      if (!goOn) return;
      overCap = !picker_.announce(link.get(), fileId, step);
      if (last && !overCap) pickRequests(link, requests);
    });
    if (overCap) {
      log::Debug("peer {} announced more than {} chunks or {} pages of them; ending the link", link->remote,
                 MAX_ANNOUNCED_CHUNKS_PER_LINK, MAX_ANNOUNCED_PAGES_PER_LINK);
      link->conn->Close();  // ends the link's reader, which tears the link down
      co_return;
    }
    if (!goOn || last) co_return;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

Result<void> client::receiveChunk(const std::shared_ptr<peerLink>& link, Message& message) {
  std::string name;
  std::int64_t size = 0;
  delivery verdict = delivery::unasked;
  pickThenSend([&](std::vector<chunkRequest>& requests) {
    auto file = files_.find(message.FileID);
    if (file == files_.end()) return;
    name = file->second.entry.Name;
    size = file->second.entry.Size;
    verdict = picker_.delivered(link.get(), message.FileID, message.Offset, message.Data.size(),
                                std::chrono::steady_clock::now());
    if (verdict == delivery::taken) pickRequests(link, requests);
    if (verdict == delivery::refused) pickForAllLinks(requests);
  });
  if (verdict != delivery::taken) return {};
  log::Progress("received {} chunk {}/{} from {}", name, ChunkNumber(message.Offset), ChunkCount(size),
                link->remote);
  spawn(storeChunk(std::move(message.FileID), message.Offset, std::move(message.Data)));
  return {};
}

asio::awaitable<void> client::storeChunk(std::string fileId, std::int64_t offset, std::string data) {
  sharedFile file;
  {
    std::lock_guard lock(mu_);
    file = files_.at(fileId);
  }
  auto write = [&] { return file.store->WriteChunk(offset, data); };
  auto written = co_await runtime::Offload(write);
  if (written && file.progress) file.progress->Add(static_cast<std::int64_t>(data.size()));
  bool verifyNow = false;
  pickThenSend([&](std::vector<chunkRequest>& requests) {
    if (picker_.written(fileId, offset, written.has_value())) pickForAllLinks(requests);
    if (written && file.store->Complete() && verifyStarted_.insert(fileId).second) {
      verifyNow = true;
      ++verifying_;
    }
  });
  if (!written) {
    log::Debug("handling {} message: {}", TypeChunk, written.error());
    co_return;
  }
  announce(fileId, offset);
  if (verifyNow) co_await verify(std::move(file));
}

// Checks a file whose last chunk this run wrote against its digest.
asio::awaitable<void> client::verify(sharedFile file) {
  auto verifyHash = [&] { return file.store->VerifyHash(file.entry.Hash); };
  auto matches = co_await runtime::Offload(verifyHash);
  if (!matches) {
    log::Error("could not verify {}: {}", file.entry.Name, matches.error());
  } else if (*matches) {
    log::Info("{} complete and verified", file.entry.Name);
  } else {
    log::Error("{} failed hash verification after transfer", file.entry.Name);
  }
  std::lock_guard lock(mu_);
  --verifying_;
}

void client::announce(const std::string& fileId, std::int64_t offset) {
  std::vector<std::shared_ptr<peerLink>> snapshot;
  {
    std::lock_guard lock(mu_);
    snapshot.assign(links_.begin(), links_.end());
  }
  Message have;
  have.Type = TypeHave;
  have.FileID = fileId;
  have.Offset = offset;
  for (auto& link : snapshot) spawn(sendHave(link, have));
}

asio::awaitable<void> client::sendHave(std::shared_ptr<peerLink> link, Message have) {
  co_await sendMessage(*link->conn, link->key, have);  // a failed announcement is of no consequence
}

void client::sendRequests(std::vector<chunkRequest> requests) {
  std::unordered_map<peerLink*, std::vector<chunkRequest>> batches;
  for (auto& r : requests) batches[r.link.get()].push_back(std::move(r));
  for (auto& [link, batch] : batches) {
    auto to = batch.front().link;
    spawn(sendRequestBatch(std::move(to), std::move(batch)));
  }
}

// Requests are sent by a task of their own, never by a link's reader, so that
// a reader never waits on its own peer.
asio::awaitable<void> client::sendRequestBatch(std::shared_ptr<peerLink> link,
                                               std::vector<chunkRequest> batch) {
  for (const auto& r : batch) {
    Message request;
    request.Type = TypeRequest;
    request.FileID = r.fileId;
    request.Offset = r.offset;
    auto sent = co_await sendMessage(*link->conn, link->key, request);
    if (!sent) {
      log::Debug("request failed: {}", sent.error());
      co_return;  // the rest stay pending with this link until it ends
    }
  }
}

}  // namespace nubix::swarm
