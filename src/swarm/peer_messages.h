#pragma once
// Peer messages on a link: JSON, encrypted with the link key, one frame each.

#include <asio/awaitable.hpp>
#include <string>

#include "comm/comm.h"
#include "error/error.h"
#include "swarm/message.h"

namespace nubix::swarm {

asio::awaitable<Result<void>> sendMessage(comm::Comm& c, const std::string& key, const Message& m);
asio::awaitable<Result<Message>> receiveMessage(comm::Comm& c, const std::string& key);

}  // namespace nubix::swarm
