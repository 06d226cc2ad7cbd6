#pragma once

#include <memory>

#include "swarm/chunk_store.h"
#include "swarm/message.h"

namespace nubix::swarm {

// A file this client seeds or receives: its manifest entry (with `Have` kept
// empty; it is filled only when a manifest is built) and its chunk store.
struct sharedFile {
  FileManifestEntry entry;
  std::shared_ptr<ChunkStore> store;
};

}  // namespace nubix::swarm
