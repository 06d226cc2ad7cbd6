// The request choice. Each link keeps a window of outstanding requests sized
// to its pace; a free slot goes to the chunk held by the fewest live links
// among those this link announced (ties broken at random), and a seed is
// asked only for chunks that no partial holder announced, in the order of
// this member's place in the room (see roomPlace), so that the members of a
// room fetch different chunks from a seeder and then trade them. Everything
// here runs under the client's lock and sends nothing.
#include <algorithm>

#include "swarm/chunk_geometry.h"
#include "swarm/client_state.h"

namespace nubix::swarm {

int linkRequests::window() const {
  if (chunkInterval.count() == 0) return 2;
  auto fits = WINDOW_TIME / chunkInterval;  // whole chunks in the window time
  return static_cast<int>(std::clamp<decltype(fits)>(fits, 1, REQUEST_WINDOW));
}

void linkRequests::noteDelivery() {
  auto now = std::chrono::steady_clock::now();
  auto took = now - busySince;
  chunkInterval = chunkInterval.count() == 0 ? took : (chunkInterval * 3 + took) / 4;  // the last few
  busySince = now;
}

void client::recordAnnouncement(peerLink& link, const sharedFile& file,
                                std::span<const std::int64_t> offsets) {
  const auto& entry = file.entry;
  // Both tables grow with the highest chunk announced, not with the size a
  // peer claims.
  auto& announced = link.asks.announced[entry.ID];
  auto& count = link.asks.announcedCount[entry.ID];
  auto& holders = holders_[entry.ID];
  const std::int64_t chunks = ChunkCount(entry.Size);
  for (std::int64_t offset : offsets) {
    if (!IsChunkOffset(entry.Size, offset)) continue;
    auto index = static_cast<std::size_t>(offset / CHUNK_SIZE);
    if (index >= announced.size()) announced.resize(index + 1, false);
    if (index >= holders.size()) holders.resize(index + 1, 0);
    if (announced[index]) continue;
    announced[index] = true;
    ++holders[index];
    if (++count == chunks) ++seeds_[entry.ID];
  }
}

// The link has ended: its announcements no longer count, and what is pending
// with it (and not already being written) may be asked of others.
void client::forgetLink(peerLink& link) {
  auto& asks = link.asks;
  for (const auto& [id, announced] : asks.announced) {
    auto& holders = holders_[id];
    if (asks.announcedCount[id] == ChunkCount(files_.at(id).entry.Size)) --seeds_[id];
    for (std::size_t i = 0; i < announced.size(); ++i) {
      if (announced[i]) --holders[i];
    }
  }
  asks.announced.clear();
  asks.announcedCount.clear();
  for (auto& [id, chunks] : pending_) {
    std::erase_if(chunks, [&](const auto& p) { return p.second.link == &link && !p.second.writing; });
  }
  asks.outstanding = 0;
}

void bestCandidates::offer(const requestCandidate& c) {
  auto better = [](const requestCandidate& a, const requestCandidate& b) {
    return a.holders != b.holders ? a.holders < b.holders : a.tie < b.tie;
  };
  if (best_.size() == room_ && (room_ == 0 || !better(c, best_.back()))) return;
  best_.insert(std::upper_bound(best_.begin(), best_.end(), c, better), c);
  if (best_.size() > room_) best_.pop_back();
}

void client::pickRequests(const std::shared_ptr<peerLink>& link, std::vector<chunkRequest>& out) {
  auto& asks = link->asks;
  int room = asks.window() - asks.outstanding;
  if (room <= 0 || !link->live || writing_ >= MAX_CHUNKS_WRITING) return;
  bestCandidates picked(static_cast<std::size_t>(room));
  for (const auto& [id, announced] : asks.announced) {
    const sharedFile& file = files_.at(id);
    if (file.store->Complete()) continue;
    const auto& asked = pending_[id];
    const auto refused = asks.refused.find(id);
    const auto& holders = holders_[id];
    // What the store holds cannot change while the lock is held: a chunk is
    // written only while it is pending. One look at it spares a look per chunk.
    const auto held = file.store->HaveOffsets();
    // A seed of the file (a link that announced all of it) is asked only for
    // chunks that no partial holder announced: those come from the members
    // that have them, and the seed's uplink goes to chunks nobody else has.
    bool fromSeed = asks.announcedCount[id] == ChunkCount(file.entry.Size);
    std::uint32_t seeds = seeds_[id];
    // Calls `take` with each chunk index that may be asked of this link, in file order.
    auto eachCandidate = [&](auto&& take) {
      auto nextHeld = held.begin();
      for (std::size_t i = 0; i < announced.size(); ++i) {
        if (!announced[i]) continue;
        std::int64_t offset = static_cast<std::int64_t>(i) * CHUNK_SIZE;
        while (nextHeld != held.end() && *nextHeld < offset) ++nextHeld;
        if (asked.count(offset) || (nextHeld != held.end() && *nextHeld == offset)) continue;
        if (refused != asks.refused.end() && refused->second.count(offset)) continue;
        if (fromSeed && holders[i] > seeds) continue;
        take(i, offset);
      }
    };
    if (!fromSeed) {
      eachCandidate([&](std::size_t i, std::int64_t offset) {
        picked.offer({holders[i], static_cast<std::uint32_t>(rng_()), &id, offset});
      });
      continue;
    }
    // The chunks nobody else has, in file order: this member takes them from
    // its own place in the list, so members asking at the same time ask for
    // different ones however few are left.
    std::size_t left = 0;
    eachCandidate([&](std::size_t, std::int64_t) { ++left; });
    std::size_t j = 0;
    eachCandidate([&](std::size_t i, std::int64_t offset) {
      picked.offer({holders[i], static_cast<std::uint32_t>(place_.SweepOrder(j++, left)), &id, offset});
    });
  }
  for (const auto& c : picked.best()) {
    pending_[*c.fileId][c.offset] = pendingChunk{link.get(), false};
    if (asks.outstanding++ == 0) asks.busySince = std::chrono::steady_clock::now();
    out.push_back({link, *c.fileId, c.offset});
  }
}

void client::pickForAllLinks(std::vector<chunkRequest>& out) {
  for (const auto& link : links_) pickRequests(link, out);
}

// A chunk of `length` bytes arrived on `link`. Only the link a chunk was
// asked of may deliver it; a taken chunk stays pending (not asked again)
// while it is written.
delivery client::chunkDelivered(const std::shared_ptr<peerLink>& link, const sharedFile& file,
                                std::int64_t offset, std::size_t length, std::vector<chunkRequest>& out) {
  const auto& id = file.entry.ID;
  auto& chunks = pending_[id];
  auto pending = chunks.find(offset);
  if (pending == chunks.end() || pending->second.link != link.get() || pending->second.writing) {
    return delivery::unasked;
  }
  auto& asks = link->asks;
  asks.noteDelivery();
  --asks.outstanding;
  if (static_cast<std::int64_t>(length) != ChunkLength(file.entry.Size, offset)) {
    chunks.erase(pending);
    asks.refused[id].insert(offset);
    pickForAllLinks(out);
    return delivery::refused;
  }
  pending->second.writing = true;
  ++writing_;
  pickRequests(link, out);
  return delivery::taken;
}

// The write of a taken chunk ended. A failed write leaves the chunk missing
// again; a write that ends at the limit frees every link to request again.
void client::chunkWritten(const std::string& fileId, std::int64_t offset, bool written,
                          std::vector<chunkRequest>& out) {
  pending_[fileId].erase(offset);
  bool wasFull = writing_-- >= MAX_CHUNKS_WRITING;
  if (!written || wasFull) pickForAllLinks(out);
}

// Whether every chunk pending with `link` is announced by another live link.
bool client::othersHoldPendingOf(const peerLink& link) {
  for (const auto& [id, chunks] : pending_) {
    for (const auto& [offset, p] : chunks) {
      if (p.link != &link || p.writing) continue;
      auto index = static_cast<std::size_t>(offset / CHUNK_SIZE);
      bool held = false;
      for (const auto& other : links_) {
        if (other.get() == &link || !other->live) continue;
        const auto& announced = other->asks.announced;
        auto found = announced.find(id);
        held = found != announced.end() && index < found->second.size() && found->second[index];
        if (held) break;
      }
      if (!held) return false;
    }
  }
  return true;
}

}  // namespace nubix::swarm
