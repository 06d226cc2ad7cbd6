#pragma once
// What the client's file table keeps of one link, from the link's
// registration to its teardown. The client's lock guards every field; a
// link without a record has ended (or is not yet registered).

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "swarm/file_claim.h"
#include "swarm/peer_link.h"
#include "swarm/superseded_asks.h"
#include "wire/leaf_messages.h"

namespace nubix::swarm {

struct linkRecord {
  std::shared_ptr<peerLink> link;
  std::int64_t filesOpened = 0;  // files this link's manifests made the client open
  bool manifestReceived = false;
  bool manifestBuilt = false;  // "have"s go only after this side's manifest
  // Until the manifest has gone, the "have"s of chunks written since it was
  // built wait here, so that none reaches the peer ahead of it.
  bool manifestSent = false;
  std::vector<std::pair<std::string, std::int64_t>> havesHeld;
  // Files whose news (file_news.h) is on its way to the link: their "have"s
  // wait until it has gone.
  std::unordered_set<std::string> newsPending;
  int pathsRefused = 0;  // manifest entries whose tree path was refused
  // Said once per link: it offered a path too deep, or files past the folder budget.
  bool deepPathsReported = false;
  bool folderLimitReported = false;
  // Files whose claim in this link's manifest disagrees with the one they are
  // fetched against, by id: nothing of them is asked of it meanwhile, and
  // the chunks it announces are kept, bounded by MAX_ANNOUNCED_CHUNKS_PER_LINK.
  std::unordered_map<std::string, otherClaim> otherClaims;
  std::int64_t otherClaimChunks = 0;
  // The peer's requests for leaves, answered one at a time by one task
  // while `answeringLeaves` is set.
  std::deque<wire::leafMessage> leafRequests;
  bool answeringLeaves = false;
  std::int64_t wrongChunks = 0;  // chunks it sent that differ from a verified copy
  bool cut = false;              // being ended for the data it sent or asked for
  // Of a nubix peer (`peerNubix`): its requests waiting for the server.
  supersededAsks queuedAsks;
};

// The registered links, by their peerLink's address (as the picker knows them).
using linkTable = std::unordered_map<const peerLink*, linkRecord>;

}  // namespace nubix::swarm
