// The file exchange over each link: manifests, requests, chunks and "have"
// announcements, and the files they concern.
#include <fmt/format.h>
#include <sys/stat.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>

#include "log/log.h"
#include "runtime/sleep.h"
#include "runtime/spawn.h"
#include "swarm/chunk_geometry.h"
#include "swarm/client_state.h"
#include "swarm/file_name.h"
#include "swarm/limits.h"
#include "swarm/peer_messages.h"
#include "swarm/watchdog.h"
#include "utils/byte_count.h"
#include "utils/hash_file.h"
#include "utils/sha256.h"
#include "utils/system_error.h"

namespace nubix::swarm {

// Hashes the whole file before taking mu_, so the lock is held only for the insert. The ID covers
// just name and size, as in "a.bin:1000", so a second file with both alike replaces the first in
// files_.
Result<void> client::addSeedFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(utils::SystemError("stat", path));
  if (S_ISDIR(st.st_mode))
    return Fail(fmt::format("{} is a directory; folder sharing isn't supported yet", path));
  auto digest = utils::HashFile(path, "xxhash");
  if (!digest) return Fail(digest.error());
  std::string name = finalElement(path);
  std::int64_t size = st.st_size;
  std::string id = utils::SHA256(fmt::format("{}:{}", name, size));
  sharedFile file{FileManifestEntry{id, name, size, std::move(*digest), {}}, SeededChunkStore(path, size)};
  {
    std::lock_guard lock(mu_);
    files_[id] = std::move(file);
  }
  log::Info("seeding {} ({})", name, utils::ByteCountDecimal(size));
  return {};
}

// With no files at all the answer is false, so a client that has learned of nothing yet does not
// pass for finished.
bool client::allKnownFilesComplete() {
  std::lock_guard lock(mu_);
  if (files_.empty()) return false;
  for (const auto& [id, file] : files_) {
    if (!file.store->Complete()) return false;
  }
  return true;
}

// Runs a link from start to end: it registers the link, starts its coroutines, then handles its
// messages strictly one after another. Each coroutine holds its own shared_ptr, so the link
// outlives this loop for as long as one of them still runs.
asio::awaitable<void> client::handlePeerLink(std::shared_ptr<peerLink> link, bool dialed) {
  {
    std::lock_guard lock(mu_);
    // The link joins links_ before its manifest is built. A chunk stored too late for the manifest
    // is then still told to this peer by announce.
    links_.insert(link);
    if (dialed) --connecting_;
  }
  log::Info("connected to peer {}", link->remote);
  // The manifest is queued first on the connection; the reader starts at once
  // so that two peers with large manifests never both wait to write.
  spawn(sendManifest(link));
  spawn(serveRequests(link));
  spawn(sendChunks(link));
  spawn(readFrames(link));
  spawn(watchForStall(link));
  Watchdog silence(link->conn, FIRST_MESSAGE_TIME_LIMIT);  // the peer's manifest is due at once
  for (;;) {
    auto [ec, frame] = co_await link->frames.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    // The time limit covers the first message only; watchForStall deals with a link that falls
    // silent later.
    silence.Cancel();
    if (ec) break;
    // A failed receive arrives here as a value and, like a message that cannot be opened, ends the
    // link. An error from handling a message is only logged and the loop goes on.
    auto message = frame ? openMessage(link->key, *frame) : Result<Message>(Fail(frame.error()));
    if (!message) {
      log::Debug("peer link closed: {}", message.error());
      break;
    }
    if (auto handled = co_await handleMessage(link, *message); !handled) {
      log::Debug("handling {} message: {}", message->Type, handled.error());
    }
  }
  tearDown(link);
}

// Receives the link's frames for its handler; the first failure ends it.
asio::awaitable<void> client::readFrames(std::shared_ptr<peerLink> link) {
  for (;;) {
    auto frame = co_await link->conn->Receive();
    bool failed = !frame;
    // The failure is queued as an ordinary value behind the frames already received, so the
    // handler works through those before it ends the link. The send fails once tearDown has closed
    // the channel.
    auto [ec] = co_await link->frames.async_send(asio::error_code{}, std::move(frame),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || failed) co_return;
  }
}

// Order matters here: the link leaves links_ and stops being live under the same lock that gives
// its chunks to others, so it cannot be picked again. Requests are sent only after mu_ is
// released.
void client::tearDown(const std::shared_ptr<peerLink>& link) {
  std::vector<chunkRequest> requests;
  {
    std::lock_guard lock(mu_);
    links_.erase(link);
    link->live = false;
    forgetAnnouncements(*link);
    for (auto& [id, chunks] : pending_) {
      // A chunk already being written has arrived, so its entry stays; storeChunk erases it when
      // the write ends. Erasing it here would let the chunk be asked for a second time.
      std::erase_if(chunks, [&](const auto& p) { return p.second.link == link.get() && !p.second.writing; });
    }
    link->outstanding = 0;
    // What was asked of this link is asked of the other holders at once.
    pickForAllLinks(requests);
  }
  sendRequests(std::move(requests));
  // Closing the channels and the connection ends the coroutines that still wait on them, which
  // lets go of their hold on the link.
  link->requests.close();
  uplink_.Forget(link->turn);
  link->outgoing.close();
  link->frames.close();
  link->conn->Close();
  log::Info("disconnected from peer {}", link->remote);
}

asio::awaitable<void> client::sendManifest(std::shared_ptr<peerLink> link) {
  Message manifest;
  manifest.Type = "manifest";
  {
    // Entries are copied under the lock and sent after it is released, since a mutex must not stay
    // locked while the coroutine is suspended. Have is filled from the store now, because the kept
    // entry leaves it empty.
    std::lock_guard lock(mu_);
    for (const auto& [id, file] : files_) {
      FileManifestEntry entry = file.entry;
      entry.Have = file.store->HaveOffsets();
      manifest.Files.push_back(std::move(entry));
    }
  }
  if (auto sent = co_await sendMessage(*link->conn, link->key, manifest); !sent) {
    log::Debug("send manifest failed: {}", sent.error());
    link->conn->Close();  // ends the link's reader, which tears the link down
  }
}

// A message of an unknown type falls through every branch and counts as handled, so it does not
// end the link.
asio::awaitable<Result<void>> client::handleMessage(const std::shared_ptr<peerLink>& link, Message& message) {
  if (message.Type == "have") {
    considerRequests(message.FileID, {message.Offset}, link);
  } else if (message.Type == "chunk") {
    co_return receiveChunk(link, message);
  } else if (message.Type == "request") {
    // Answered by the link's server; a full queue drops the request.
    link->requests.try_send(asio::error_code{}, ServeRequest{std::move(message.FileID), message.Offset});
  } else if (message.Type == "manifest") {
    for (const auto& entry : message.Files) {
      co_await learnFile(*link, entry);
      // An entry without chunks asks for nothing; skipping it spares a pass
      // over the link's announcements per entry of a long manifest.
      if (!entry.Have.empty()) considerRequests(entry.ID, entry.Have, link);
    }
    // Locked only after the last co_await of this branch, and set once every entry has been
    // considered.
    std::lock_guard lock(mu_);
    link->manifestReceived = true;
  }
  co_return Result<void>{};
}

// Works in three steps: it reserves the ID in opening_ under the lock, opens the store without the
// lock, then locks again to register the file. The reservation keeps two links that announce the
// same file from both opening it.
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
      // Only the first file over the limit is logged. It raises the counter to one past the limit,
      // so the comparison fails for later ones and they are ignored silently.
      if (link.filesOpened++ == MAX_FILES_PER_LINK) {
        log::Debug("peer {} announced more than {} new files; ignoring the rest", link.remote,
                   MAX_FILES_PER_LINK);
      }
      co_return;
    }
    // Files still being opened count too: with 5 received and 2 opening the total is 7. Otherwise
    // several links opening at once could pass the limit together.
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
    // Taking the waiting announcements and registering the file happen under one lock, so an
    // announcement from another link either is in this list or finds the file in files_. After a
    // failed open the ID is in neither map, and a later manifest may try it again.
    waiting = std::move(opening_[entry.ID]);
    opening_.erase(entry.ID);
    if (store) {
      sharedFile learned;
      learned.entry = entry;
      learned.entry.Name = *name;
      learned.entry.Have.clear();
      learned.store = *store;
      files_[entry.ID] = std::move(learned);
      ++receivedFiles_;
    }
  }
  if (!store) {
    log::Error("could not open {} for receiving: {}", path, store.error());
    co_return;
  }
  log::Info("new file in room: {} ({})", *name, utils::ByteCountDecimal(entry.Size));
  // The store may have chosen another path than the one asked for, so the real one is logged.
  if ((*store)->Path() != path) log::Info("receiving {} into {}", *name, (*store)->Path());
  for (auto& [peer, offsets] : waiting) {
    // Only weak pointers were kept, so a link that went away while the file was being opened is
    // skipped.
    if (auto live = peer.lock()) considerRequests(entry.ID, offsets, live);
  }
}

void client::considerRequests(const std::string& fileId, const std::vector<std::int64_t>& offsets,
                              const std::shared_ptr<peerLink>& link) {
  std::vector<chunkRequest> requests;
  {
    std::lock_guard lock(mu_);
    auto file = files_.find(fileId);
    if (file == files_.end()) {
      // Announcements of a file still being opened are kept for it; those of
      // unknown files are ignored.
      if (auto opening = opening_.find(fileId); opening != opening_.end())
        opening->second.emplace_back(link, offsets);
      return;
    }
    // tearDown has already forgotten this link's announcements; recording new ones would bring
    // them back for a link that is gone.
    if (!link->live) return;
    recordAnnouncement(*link, file->second, offsets);
    pickRequests(link, requests);
  }
  sendRequests(std::move(requests));
}

// Moves a chunk from asked to being written. The entry in pending_ stays until storeChunk erases
// it, which is what keeps the chunk from being requested twice.
Result<void> client::receiveChunk(const std::shared_ptr<peerLink>& link, Message& message) {
  std::vector<chunkRequest> requests;
  std::string name;
  std::int64_t size = 0;
  bool accepted = false;
  {
    std::lock_guard lock(mu_);
    auto file = files_.find(message.FileID);
    if (file == files_.end()) return {};
    auto& chunks = pending_[message.FileID];
    auto pending = chunks.find(message.Offset);
    // Only the link a chunk was asked of may deliver it; anything else is
    // dropped and leaves the request as it was.
    if (pending == chunks.end() || pending->second.link != link.get() || pending->second.writing) return {};
    link->noteDelivery();
    --link->outstanding;
    ++link->delivered;
    name = file->second.entry.Name;
    size = file->second.entry.Size;
    accepted = static_cast<std::int64_t>(message.Data.size()) == ChunkLength(size, message.Offset);
    if (accepted) {
      pending->second.writing = true;  // not asked again while it is written
      ++writing_;
      // The link's next requests are picked before this chunk is on disk, so it need not idle
      // during the write.
      pickRequests(link, requests);
    } else {
      // A chunk of the wrong length is dropped and asked of another holder.
      chunks.erase(pending);
      // The refusal is noted before the pick below, which is meant to find another holder.
      link->refused[message.FileID].insert(message.Offset);
      pickForAllLinks(requests);
    }
  }
  sendRequests(std::move(requests));
  if (!accepted) return {};
  log::Info("received {} chunk {}/{} from {}", name, ChunkNumber(message.Offset), ChunkCount(size),
            link->remote);
  spawn(storeChunk(std::move(message.FileID), message.Offset, std::move(message.Data)));
  return {};
}

// Works on a copy of the file's record taken under the lock, so neither the write nor the hash
// check holds mu_.
asio::awaitable<void> client::storeChunk(std::string fileId, std::int64_t offset, std::string data) {
  sharedFile file;
  {
    std::lock_guard lock(mu_);
    file = files_.at(fileId);
  }
  auto write = [&] { return file.store->WriteChunk(offset, data); };
  auto written = co_await runtime::Offload(write);
  bool verify = false;
  std::vector<chunkRequest> requests;
  {
    std::lock_guard lock(mu_);
    pending_[fileId].erase(offset);
    // The old value is compared: with a limit of 8, the write that takes writing_ from 8 to 7 sees
    // it was full, and the one from 7 to 6 does not.
    bool wasFull = writing_-- >= MAX_CHUNKS_WRITING;
    // A failed write leaves the chunk missing again; a write that ends at the
    // limit frees every link to request again.
    if (!written || wasFull) pickForAllLinks(requests);
    // Two last writes may both find the file complete; only the first insert succeeds, so the
    // check starts once. verifying_ rises under the same lock in which writing_ fell, so no reader
    // holding mu_ finds both at zero in between.
    if (written && file.store->Complete() && verifyStarted_.insert(fileId).second) {
      verify = true;
      ++verifying_;
    }
  }
  sendRequests(std::move(requests));
  if (!written) {
    log::Debug("handling {} message: {}", "chunk", written.error());
    co_return;
  }
  // Announced only once the chunk is stored, so a peer that asks for it at once can be served.
  announce(fileId, offset);
  if (!verify) co_return;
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

// Copies the links under the lock and gives each its own coroutine, so one slow peer does not
// delay the others.
void client::announce(const std::string& fileId, std::int64_t offset) {
  std::vector<std::shared_ptr<peerLink>> snapshot;
  {
    std::lock_guard lock(mu_);
    snapshot.assign(links_.begin(), links_.end());
  }
  Message have;
  have.Type = "have";
  have.FileID = fileId;
  have.Offset = offset;
  for (auto& link : snapshot) spawn(sendHave(link, have));
}

asio::awaitable<void> client::watchForStall(std::shared_ptr<peerLink> link) {
  using Clock = std::chrono::steady_clock;
  std::uint64_t delivered = 0;
  auto since = Clock::now();
  for (;;) {
    co_await runtime::Sleep(std::chrono::seconds(1));
    {
      std::lock_guard lock(mu_);
      if (!link->live) co_return;
      auto now = Clock::now();
      // An idle link cannot stall, so its clock restarts each second. Otherwise since marks the
      // last check that saw a delivery: with a limit of 20 s and the last one seen at 10 s, the
      // link is due from 30 s.
      if (link->outstanding == 0 || link->delivered != delivered) {
        delivered = link->delivered;
        since = now;
        continue;
      }
      // A stalled link that is the only holder of some chunk is kept and looked at again a second
      // later, as closing it would leave nobody to ask.
      if (now - since < REQUEST_STALL_LIMIT || !othersHoldPendingOf(*link)) continue;
    }
    log::Debug("peer {} delivered none of its requested chunks in {}s; leaving them to others", link->remote,
               REQUEST_STALL_LIMIT.count());
    link->conn->Close();  // ends the link's reader, which tears the link down
    co_return;
  }
}

// Whether every chunk pending with `link` is announced by another live link.
bool client::othersHoldPendingOf(const peerLink& link) {
  // Needs mu_ held by the caller, as it walks pending_ and links_.
  for (const auto& [id, chunks] : pending_) {
    for (const auto& [offset, p] : chunks) {
      if (p.link != &link || p.writing) continue;
      auto index = static_cast<std::size_t>(offset / CHUNK_SIZE);
      bool held = false;
      for (const auto& other : links_) {
        if (other.get() == &link || !other->live) continue;
        // The list of announced chunks may be shorter than the file; an index past its end counts
        // as not held. With chunks of 100 bytes, offset 300 is index 3, which a list of 3 lacks.
        auto announced = other->announced.find(id);
        held = announced != other->announced.end() && index < announced->second.size() &&
               announced->second[index];
        if (held) break;
      }
      if (!held) return false;
    }
  }
  return true;
}

// Takes the message by value, since announce may have returned before the send is done.
asio::awaitable<void> client::sendHave(std::shared_ptr<peerLink> link, Message have) {
  co_await sendMessage(*link->conn, link->key, have);  // a failed announcement is of no consequence
}

}  // namespace nubix::swarm
