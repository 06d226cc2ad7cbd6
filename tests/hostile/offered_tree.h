#pragma once
// The hash tree of a file a hostile member offers, its entry with the root,
// and the answer to a request for its leaves: what a member of the "digests"
// feature sends of it.

#include <memory>

#include "digests/chunk_tree.h"
#include "hostile/hostile_room.h"
#include "swarm/leaf_layer.h"
#include "wire/leaf_messages.h"

namespace nubix::testing {

// The hash tree of an offered file's chunks.
inline std::unique_ptr<digests::chunkTree> treeOf(const OfferedFile& f) {
  std::vector<digests::Digest> leaves;
  for (std::int64_t o = 0; o < f.entry.Size; o += MiB)
    leaves.push_back(digests::ChunkLeaf(HostileRoom::ChunkOf(f, o)));
  return std::make_unique<digests::chunkTree>(std::move(leaves));
}

// The file's entry as a member of the digests feature offers it.
inline wire::FileManifestEntry withRoot(const OfferedFile& f, const digests::chunkTree& tree) {
  auto e = f.entry;
  e.Root.assign(tree.Root().begin(), tree.Root().end());
  return e;
}

// The answer to the request for a file's leaves (the one range of a small file).
inline wire::leafMessage allLeaves(const digests::chunkTree& tree, const std::string& fileId) {
  swarm::leafLayer layer(tree.Root(), tree.Leaves());
  wire::leafMessage answer{true, fileId, 0, layer.RangeCount(), {}, *tree.Proof(0, layer.RangeCount())};
  auto leaves = tree.LeafLayer();
  answer.leaves.assign(leaves.begin(), leaves.end());
  return answer;
}

}  // namespace nubix::testing
