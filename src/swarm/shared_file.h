#pragma once
// A file the client knows, seeded or received: what its manifest entry says
// of it and the store that holds its chunks.

#include <memory>

#include "swarm/chunk_store.h"
#include "swarm/chunk_tree.h"
#include "swarm/message.h"
#include "swarm/room_counters.h"

namespace nubix::swarm {

// A file this client seeds or receives: its manifest entry (with `Have` kept
// empty; it is filled only when a manifest is built) and its chunk store.
struct sharedFile {
  FileManifestEntry entry;
  std::shared_ptr<ChunkStore> store;
  std::shared_ptr<FileProgress> progress;  // received files only
  // The file's hash tree, once every leaf is held and checked (a seeded
  // file's from the start): then its root is offered and its leaves served.
  std::shared_ptr<const chunkTree> tree;
};

// How log lines name a file: by its path in a tree, else by its name.
inline const std::string& shownName(const FileManifestEntry& entry) {
  return entry.Path.empty() ? entry.Name : entry.Path;
}

}  // namespace nubix::swarm
