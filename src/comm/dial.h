#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "error/error.h"

namespace nubix::comm {

// Connects to host:port within `limit`, which covers name resolution and
// connecting. An empty or unspecified host (":9009", "0.0.0.0:9009") means
// this machine. Errors read like "dial tcp 10.0.0.1:9009: connect: ...".
asio::awaitable<Result<asio::ip::tcp::socket>> Dial(std::string address, std::chrono::milliseconds limit);

}  // namespace nubix::comm
