#pragma once
// One authenticated connection to a peer, with the state the client keeps of
// it and the queues between the link's tasks.

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "comm/comm.h"
#include "error/error.h"
#include "swarm/file_claim.h"
#include "swarm/link_queues.h"
#include "swarm/peer_tally.h"
#include "swarm/superseded_asks.h"
#include "wire/handshake.h"
#include "wire/leaf_messages.h"

namespace nubix::swarm {

struct peerLink {
  peerLink(std::shared_ptr<comm::Comm> conn, wire::Session session, bool dialed);

  // Seals a frame laid out for it (room for the nonce in front, for the tag
  // behind) as it is queued on the connection, numbered once `numbered` is
  // set, and sends it.
  asio::awaitable<Result<void>> Send(std::string& frame);

  // Set when the link is made and never changed.
  std::shared_ptr<comm::Comm> conn;
  std::string key;
  std::string transcript;  // of the handshake, for the proof of the key
  bool dialed;             // this side dialed the link
  std::string remote;
  std::string dialedMember;  // the member id it was dialled under; empty when accepted

  // How the run's peers count this link (peer_tally.h).
  peerMark mark;

  // Guarded by the client's lock `mu`.
  std::int64_t filesOpened = 0;  // files this link's manifests made the client open
  bool manifestReceived = false;
  bool manifestBuilt = false;  // "have"s go only after this side's manifest
  bool live = true;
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

  // Set by the link's handler, before this side's manifest, when the peer's
  // announcement names the "paths" feature.
  std::atomic<bool> peerPaths{false};
  // Set the same way when both sides announced "digests" (digests/chunk_tree.h).
  std::atomic<bool> peerDigests{false};

  // Set by the link's handler when the peer announced the extension at all:
  // such a peer frees a request's slot when it takes the chunk elsewhere.
  std::atomic<bool> peerNubix{false};
  // Set by the link's handler when the peer's announcement names the
  // "blocks" feature; read by the link's server.
  std::atomic<bool> peerBlocks{false};
  // Set by the link's handler, before this side's manifest, when both sides
  // announced "seq": every envelope this side sends after its announcement
  // is numbered (wire/link_sequence.h).
  std::atomic<bool> numbered{false};
  // The number of the next envelope sent; touched only while a frame is
  // sealed under the connection's seal lock (Comm::SendSealed).
  std::uint64_t nextSent = 0;

  // Channels, safe from any thread: no lock guards them.
  ServeQueue requests;               // requests from the peer, answered one at a time
  std::shared_ptr<UplinkTurn> turn;  // waits for an uplink slot for the next chunk
  OutgoingQueue outgoing;
  FrameQueue frames;
};

std::shared_ptr<peerLink> newPeerLink(std::shared_ptr<comm::Comm> conn, wire::Session session, bool dialed);

}  // namespace nubix::swarm
