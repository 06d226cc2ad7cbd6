#pragma once
// What the client has moved and whom it is linked with, for a live display:
// relaxed atomics that the chunk path only bumps, read by whoever shows them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chunks/chunk_geometry.h"
#include "store/chunk_store.h"
#include "swarm/moving_time.h"
#include "swarm/peer_tally.h"

namespace nubix::swarm {

// One file being received: the bytes it holds on disk.
struct FileProgress {
  std::string name;
  std::string path;
  bool streamed = false;  // received onto a stream, which `path` names, not into a folder
  std::int64_t size = 0;
  std::int64_t heldAtStart = 0;  // found on disk when it was opened
  std::atomic<std::int64_t> held{0};

  void Add(std::int64_t bytes) { held.fetch_add(bytes, std::memory_order_relaxed); }
};

class RoomCounters {
 public:
  std::atomic<int> membersListed{0};       // others in the newest member list
  std::atomic<int> dialFailures{0};        // dials or their handshakes that failed
  std::atomic<bool> relayExtended{false};  // the newest list came with the relay extension's answer
  std::atomic<bool> relayForwards{false};  // and said the relay forwards links
  std::atomic<int> seededFiles{0};
  std::atomic<std::int64_t> seededBytes{0};
  std::atomic<std::int64_t> bytesSent{0};

  void Seeded(std::int64_t size) {
    seededFiles.fetch_add(1, std::memory_order_relaxed);
    seededBytes.fetch_add(size, std::memory_order_relaxed);
  }
  // Whom the run is linked with and has moved data with, by member.
  PeerTally peers;
  // How long data moved out and in.
  MovingTime upTime, downTime;

  void Sent(std::int64_t bytes) {
    bytesSent.fetch_add(bytes, std::memory_order_relaxed);
    upTime.Moved();
  }
  // A chunk came in over the link of `from` (its bytes count in its file's progress).
  void Received(peerMark& from) {
    downTime.Moved();
    peers.Helped(from);
  }

  // Starts counting a file opened for receiving, from what its store holds.
  std::shared_ptr<FileProgress> Track(const std::string& name, std::int64_t size,
                                      const store::ChunkStore& store) {
    auto file = std::make_shared<FileProgress>();
    file->name = name;
    file->path = store.Path();
    file->streamed = store.Streamed();
    file->size = size;
    for (auto offset : store.HaveOffsets()) file->heldAtStart += chunks::ChunkLength(size, offset);
    file->held = file->heldAtStart;
    std::lock_guard lock(mu_);
    files_.push_back(file);
    return file;
  }
  std::vector<std::shared_ptr<FileProgress>> Files() const {
    std::lock_guard lock(mu_);
    return files_;
  }

  // The file being hashed to be seeded (one at a time), its bytes read so
  // far in `held`; null when none is.
  std::shared_ptr<FileProgress> StartHashing(const std::string& name, std::int64_t size) {
    auto file = std::make_shared<FileProgress>();
    file->name = name;
    file->size = size;
    std::lock_guard lock(mu_);
    hashing_ = file;
    return file;
  }
  void StopHashing() {
    std::lock_guard lock(mu_);
    hashing_.reset();
  }
  std::shared_ptr<FileProgress> Hashing() const {
    std::lock_guard lock(mu_);
    return hashing_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<FileProgress>> files_;
  std::shared_ptr<FileProgress> hashing_;
};

// The process's counters: one client runs per process.
inline RoomCounters& Counters() {
  static RoomCounters counters;
  return counters;
}

}  // namespace nubix::swarm
