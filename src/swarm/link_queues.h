#pragma once
// The queues between the tasks of one link. Its reader hands frames to its
// handler (FrameQueue), the handler hands the peer's requests to its server
// (ServeQueue), and the server hands sealed chunks to its sender
// (OutgoingQueue). Each is a channel, safe from any thread, so no lock
// guards them.

#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "swarm/uplink_gate.h"

namespace nubix::swarm {

// Frames received and not yet handled (a failed receive ends the stream).
using FrameQueue = asio::experimental::concurrent_channel<void(asio::error_code, Result<std::string>)>;

// One chunk a peer asked for.
struct ServeRequest {
  std::string fileId;
  std::int64_t offset = 0;
};

// Requests queued in arrival order; the link's handler never waits on it
// (a full queue drops the request, which then goes unanswered as if the chunk
// were not held), so the handler never waits on its own peer.
inline constexpr std::size_t MAX_QUEUED_REQUESTS = 4096;

using ServeQueue = asio::experimental::concurrent_channel<void(asio::error_code, ServeRequest)>;

// A chunk on its way out (one chunk message, or its blocks in order),
// with the uplink slot it holds.
struct outgoingChunk {
  std::vector<std::string> frames;  // laid out for sealing as they are sent (peerLink::Send)
  std::shared_ptr<uplinkSlot> slot;
};

// Chunk messages on their way out: one waits while another is written, so
// that reading the next chunk overlaps sending this one.
using OutgoingQueue = asio::experimental::concurrent_channel<void(asio::error_code, outgoingChunk)>;

}  // namespace nubix::swarm
