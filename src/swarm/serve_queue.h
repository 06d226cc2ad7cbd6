#pragma once

#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "error/error.h"
#include "swarm/uplink_gate.h"

namespace nubix::swarm {

// One chunk a peer asked for.
struct ServeRequest {
  std::string fileId;
  std::int64_t offset = 0;
};

// Requests queued in arrival order; the link's reader never waits on it
// (a full queue drops the request, which then goes unanswered as if the chunk
// were not held), so the reader never waits on its own peer.
inline constexpr std::size_t MAX_QUEUED_REQUESTS = 4096;

using ServeQueue = asio::experimental::concurrent_channel<void(asio::error_code, ServeRequest)>;

// A sealed chunk message on its way out, with the uplink slot it holds.
struct outgoingChunk {
  std::string envelope;
  std::shared_ptr<uplinkSlot> slot;
};

// Sealed chunk messages on their way out: one waits while another is written,
// so that reading and sealing the next chunk overlaps sending this one.
using OutgoingQueue = asio::experimental::concurrent_channel<void(asio::error_code, outgoingChunk)>;

// Frames received and not yet handled (a failed receive ends the stream).
using FrameQueue = asio::experimental::concurrent_channel<void(asio::error_code, Result<std::string>)>;

}  // namespace nubix::swarm
