/*
 * Keeps two counts per chunk, superseded never above queued, and erases the entry when queued
 * reaches 0. There is no lock here: serveRequest calls in under the client's mutex.
 */
#include "swarm/superseded_asks.h"

#include <fmt/format.h>

namespace nubix::swarm {

namespace {
std::string chunkKey(const std::string& fileId, std::int64_t offset) {
  return fmt::format("{}:{}", fileId, offset);
}
}  // namespace

void supersededAsks::queued(const std::string& fileId, std::int64_t offset) {
  ++byChunk_[chunkKey(fileId, offset)].queued;
}

void supersededAsks::unqueued(const std::string& fileId, std::int64_t offset) {
  // The dropped one is the newest: it came after any announcement.
  auto found = byChunk_.find(chunkKey(fileId, offset));
  if (found == byChunk_.end()) return;
  auto& c = found->second;
  if (--c.queued == 0)
    byChunk_.erase(found);
  else if (c.superseded > c.queued)
    c.superseded = c.queued;
}

void supersededAsks::announced(const std::string& fileId, std::int64_t offset) {
  auto found = byChunk_.find(chunkKey(fileId, offset));
  // Two requests queued, an announcement, then a third give 2 superseded of 3: serve returns
  // false, false, then true.
  if (found != byChunk_.end()) found->second.superseded = found->second.queued;
}

bool supersededAsks::passesBy(const std::string& fileId, std::int64_t offset) const {
  auto found = byChunk_.find(chunkKey(fileId, offset));
  return found != byChunk_.end() && found->second.superseded > 0;
}

bool supersededAsks::serve(const std::string& fileId, std::int64_t offset) {
  auto found = byChunk_.find(chunkKey(fileId, offset));
  // A chunk with no entry was not superseded, so the caller goes on to send it.
  if (found == byChunk_.end()) return true;
  auto& c = found->second;
  bool passBy = c.superseded > 0;
  // Subtracts 1 or 0, so superseded cannot fall below zero.
  c.superseded -= passBy;
  if (--c.queued == 0) byChunk_.erase(found);
  return !passBy;
}

}  // namespace nubix::swarm
