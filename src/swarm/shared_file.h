#pragma once
// A file the client knows, seeded or received: what its manifest entry says
// of it and the store that holds its chunks.

#include <memory>

#include "comm/watchdog.h"
#include "digests/chunk_tree.h"
#include "store/chunk_store.h"
#include "swarm/file_claim.h"
#include "swarm/leaf_layer.h"
#include "swarm/room_counters.h"
#include "wire/message.h"

namespace nubix::swarm {

struct peerLink;

// The fetch of a received file's leaves (leaf_exchange.cpp): one range at a
// time is asked of one link, the source; links whose manifest gave the same
// root stand by for it. A fetch may first wait for room (leaf_turns.h). Until the leaves are in, what links
// of the "digests" feature announce of the file waits here, so that no chunk is asked of them before it can
// be checked.
struct leafFetch {
  explicit leafFetch(leafLayer l) : layer(std::move(l)) {}
  leafLayer layer;
  bool waiting = false;            // for its turn (leaf_turns.h): nothing asked yet
  std::weak_ptr<peerLink> source;  // the link asked for the next range, if any
  comm::Watchdog answerLimit;      // on the range asked: ends a source that never answers
  std::vector<std::weak_ptr<peerLink>> holders;
  std::vector<std::pair<std::weak_ptr<peerLink>, std::vector<std::int64_t>>> deferred;
  std::int64_t deferredOffsets = 0;
};

// A file this client seeds or receives: its manifest entry (with `Have` kept
// empty; it is filled only when a manifest is built) and its chunk store.
struct sharedFile {
  wire::FileManifestEntry entry;
  std::shared_ptr<store::ChunkStore> store;
  std::shared_ptr<FileProgress> progress;  // received files only
  // The file's hash tree, once every leaf is held and checked (a seeded
  // file's from the start): then its root is offered and its leaves served.
  std::shared_ptr<const digests::chunkTree> tree;
  std::shared_ptr<leafFetch> fetch;  // while a received file's leaves are fetched
  // The copy held verified against the claim it was fetched against (a
  // seeded file's from the start): only then is its root offered.
  bool verified = false;
  // Of a received file: the links that gave the root of the claim it is
  // fetched against, and the claims copies were fetched against before
  // (each failed its check, or is kept at the name or beside it).
  std::vector<std::weak_ptr<peerLink>> rootGivers;
  std::vector<fileClaim> fetchedClaims;
};

// How log lines name a file: by its path in a tree, else by its name.
inline const std::string& shownName(const wire::FileManifestEntry& entry) {
  return entry.Path.empty() ? entry.Name : entry.Path;
}

}  // namespace nubix::swarm
