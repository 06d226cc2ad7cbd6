// What to request, and from whom. Each link keeps a window of outstanding
// requests sized to its pace; a free slot goes to the chunk held by the fewest
// live links among those this link announced (ties broken at random), and a
// seed is asked only for chunks that no partial holder announced, in the order
// of this member's place in the room (see roomPlace), so that the members of a
// room fetch different chunks from a seeder and then trade them.
#include <algorithm>
#include <unordered_map>

#include "log/log.h"
#include "runtime/spawn.h"
#include "swarm/chunk_geometry.h"
#include "swarm/client_state.h"
#include "swarm/peer_messages.h"

namespace nubix::swarm {

void client::recordAnnouncement(peerLink& link, const sharedFile& file,
                                const std::vector<std::int64_t>& offsets) {
  const auto& entry = file.entry;
  // Both tables grow with the highest chunk announced, not with the size a
  // peer claims.
  auto& announced = link.announced[entry.ID];
  auto& holders = holders_[entry.ID];
  for (std::int64_t offset : offsets) {
    if (!IsChunkOffset(entry.Size, offset)) continue;
    auto index = static_cast<std::size_t>(offset / CHUNK_SIZE);
    if (index >= announced.size()) announced.resize(index + 1, false);
    if (index >= holders.size()) holders.resize(index + 1, 0);
    if (announced[index]) continue;
    announced[index] = true;
    ++holders[index];
    if (++link.announcedCount[entry.ID] == ChunkCount(entry.Size)) ++seeds_[entry.ID];
  }
}

void client::forgetAnnouncements(peerLink& link) {
  for (const auto& [id, announced] : link.announced) {
    auto& holders = holders_[id];
    if (link.announcedCount[id] == ChunkCount(files_.at(id).entry.Size)) --seeds_[id];
    for (std::size_t i = 0; i < announced.size(); ++i) {
      if (announced[i]) --holders[i];
    }
  }
  link.announced.clear();
  link.announcedCount.clear();
}

int peerLink::requestWindow() const {
  if (chunkInterval.count() == 0) return 2;
  auto fits = WINDOW_TIME / chunkInterval;  // whole chunks in the window time
  return static_cast<int>(std::clamp<decltype(fits)>(fits, 1, REQUEST_WINDOW));
}

void peerLink::noteDelivery() {
  auto now = std::chrono::steady_clock::now();
  auto took = now - busySince;
  chunkInterval = chunkInterval.count() == 0 ? took : (chunkInterval * 3 + took) / 4;  // the last few
  busySince = now;
}

void client::pickRequests(const std::shared_ptr<peerLink>& link, std::vector<chunkRequest>& out) {
  int room = link->requestWindow() - link->outstanding;
  if (room <= 0 || !link->live || writing_ >= MAX_CHUNKS_WRITING) return;
  struct candidate {
    std::uint32_t holders;
    std::uint32_t tie;
    const std::string* id;
    std::int64_t offset;
  };
  std::vector<candidate> candidates;
  for (const auto& [id, announced] : link->announced) {
    const sharedFile& file = files_.at(id);
    if (file.store->Complete()) continue;
    const auto& asked = pending_[id];
    const auto refused = link->refused.find(id);
    const auto& holders = holders_[id];
    // A seed of the file (a link that announced all of it) is asked only for
    // chunks that no partial holder announced: those come from the members
    // that have them, and the seed's uplink goes to chunks nobody else has.
    bool fromSeed = link->announcedCount[id] == ChunkCount(file.entry.Size);
    std::uint32_t seeds = seeds_[id];
    std::size_t first = candidates.size();
    for (std::size_t i = 0; i < announced.size(); ++i) {
      if (!announced[i]) continue;
      std::int64_t offset = static_cast<std::int64_t>(i) * CHUNK_SIZE;
      if (asked.count(offset) || file.store->HasChunk(offset)) continue;
      if (refused != link->refused.end() && refused->second.count(offset)) continue;
      if (fromSeed && holders[i] > seeds) continue;
      // A seed's candidates take their tie from this member's place below.
      std::uint32_t tie = fromSeed ? 0 : static_cast<std::uint32_t>(rng_());
      candidates.push_back({holders[i], tie, &id, offset});
    }
    // The chunks nobody else has, in file order: this member takes them from
    // its own place in the list, so members asking at the same time ask for
    // different ones however few are left.
    if (fromSeed) {
      std::size_t left = candidates.size() - first;
      for (std::size_t j = first; j < candidates.size(); ++j) {
        candidates[j].tie = static_cast<std::uint32_t>(place_.SweepOrder(j - first, left));
      }
    }
  }
  auto take = std::min(candidates.size(), static_cast<std::size_t>(room));
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(take),
                    candidates.end(), [](const candidate& a, const candidate& b) {
                      return a.holders != b.holders ? a.holders < b.holders : a.tie < b.tie;
                    });
  for (std::size_t i = 0; i < take; ++i) {
    const auto& c = candidates[i];
    pending_[*c.id][c.offset] = pendingChunk{link.get(), false};
    if (link->outstanding++ == 0) link->busySince = std::chrono::steady_clock::now();
    out.push_back({link, *c.id, c.offset});
  }
}

void client::pickForAllLinks(std::vector<chunkRequest>& out) {
  for (const auto& link : links_) pickRequests(link, out);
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
    request.Type = "request";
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
