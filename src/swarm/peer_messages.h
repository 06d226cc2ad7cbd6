#pragma once
// Peer messages on a link: JSON, encrypted with the link key, one frame each.

#include <asio/awaitable.hpp>
#include <string>

#include "comm/comm.h"
#include "error/error.h"
#include "swarm/message.h"

namespace nubix::swarm {

asio::awaitable<Result<void>> sendMessage(comm::Comm& c, const std::string& key, const Message& m);

// A message sealed into the payload of a frame, and a frame's payload opened
// into a message (in place: the payload's bytes are used up). A link's reader
// receives frames and its handler opens them, so that reading the next frame
// overlaps opening this one.
Result<std::string> sealMessage(const std::string& key, const Message& m);
Result<Message> openMessage(const std::string& key, std::string& payload);

}  // namespace nubix::swarm
