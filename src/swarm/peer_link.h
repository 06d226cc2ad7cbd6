#pragma once
// One authenticated connection to a peer, with the state the client keeps of
// it and the queues between the link's tasks.

#include <atomic>
#include <memory>
#include <string>

#include "comm/comm.h"
#include "swarm/link_queues.h"

namespace nubix::swarm {

struct peerLink {
  peerLink(std::shared_ptr<comm::Comm> conn, std::string key);

  // Set when the link is made and never changed.
  std::shared_ptr<comm::Comm> conn;
  std::string key;
  std::string remote;

  // Guarded by the client's lock `mu`.
  std::int64_t filesOpened = 0;  // files this link's manifests made the client open
  bool manifestReceived = false;
  bool live = true;
  int pathsRefused = 0;  // manifest entries whose tree path was refused

  // Set by the link's handler when the peer's announcement names the
  // "paths" feature; this side's manifest goes out after that unless the
  // peer stays silent (link.cpp). Set once the manifest is queued.
  std::atomic<bool> peerPaths{false};
  std::atomic<bool> manifestQueued{false};

  // Set by the link's handler when the peer's announcement names the
  // "blocks" feature; read by the link's server.
  std::atomic<bool> peerBlocks{false};

  // Channels, safe from any thread: no lock guards them.
  ServeQueue requests;               // requests from the peer, answered one at a time
  std::shared_ptr<UplinkTurn> turn;  // waits for an uplink slot for the next chunk
  OutgoingQueue outgoing;
  FrameQueue frames;
};

std::shared_ptr<peerLink> newPeerLink(std::shared_ptr<comm::Comm> conn, std::string key);

}  // namespace nubix::swarm
