#pragma once
// One authenticated connection to a peer: what is set when it is made, what
// its peer announced, and the queues between the link's tasks. What the
// client's file table keeps of it is its linkRecord (link_record.h).

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/comm.h"
#include "error/error.h"
#include "swarm/link_queues.h"
#include "swarm/peer_tally.h"
#include "wire/handshake.h"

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

  // Set by the link's handler, before this side's manifest, when the peer's
  // announcement names the "paths" feature.
  std::atomic<bool> peerPaths{false};
  // Set the same way when both sides announced "digests" (digests/chunk_tree.h).
  std::atomic<bool> peerDigests{false};
  // Set the same way when both sides announced "news" (wire/file_news.h).
  std::atomic<bool> peerNews{false};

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
