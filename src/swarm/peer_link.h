#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "comm/comm.h"
#include "swarm/serve_queue.h"

namespace nubix::swarm {

// One authenticated connection to a peer. The fields after `remote` belong to
// the client and are guarded by its lock `mu`.
struct peerLink {
  peerLink(std::shared_ptr<comm::Comm> conn, std::string key);

  std::shared_ptr<comm::Comm> conn;
  std::string key;
  std::string remote;

  // Chunks the peer announced (manifest and "have"), per file id, by chunk index.
  std::unordered_map<std::string, std::vector<bool>> announced;
  // Chunks this peer answered wrongly; never asked of it again.
  std::unordered_map<std::string, std::unordered_set<std::int64_t>> refused;
  int outstanding = 0;           // requests sent on this link and not yet answered
  std::int64_t filesOpened = 0;  // files this link's manifests made the client open
  std::uint64_t delivered = 0;   // chunks it delivered that were asked of it
  bool manifestReceived = false;
  bool live = true;

  // Requests from the peer, answered one at a time by the link's server.
  ServeQueue requests;
  OutgoingQueue outgoing;
  FrameQueue frames;
};

std::shared_ptr<peerLink> newPeerLink(std::shared_ptr<comm::Comm> conn, std::string key);

}  // namespace nubix::swarm
