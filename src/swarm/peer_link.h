#pragma once

#include <chrono>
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
  // How many distinct chunks of each file it announced: all of them makes it a seed of the file.
  std::unordered_map<std::string, std::int64_t> announcedCount;
  // Chunks this peer answered wrongly; never asked of it again.
  std::unordered_map<std::string, std::unordered_set<std::int64_t>> refused;
  int outstanding = 0;  // requests sent on this link and not yet answered
  // Its pace while busy: the mean time between its chunks (zero until one
  // came), and since when it has been busy without delivering.
  std::chrono::steady_clock::duration chunkInterval{};
  std::chrono::steady_clock::time_point busySince;
  // Requests it may hold now (see REQUEST_WINDOW); a chunk asked of it came.
  int requestWindow() const;
  void noteDelivery();
  std::int64_t filesOpened = 0;  // files this link's manifests made the client open
  std::uint64_t delivered = 0;   // chunks it delivered that were asked of it
  bool manifestReceived = false;
  bool live = true;

  // Requests from the peer, answered one at a time by the link's server.
  ServeQueue requests;
  std::shared_ptr<UplinkTurn> turn;  // waits for an uplink slot for the next chunk
  OutgoingQueue outgoing;
  FrameQueue frames;
};

std::shared_ptr<peerLink> newPeerLink(std::shared_ptr<comm::Comm> conn, std::string key);

}  // namespace nubix::swarm
