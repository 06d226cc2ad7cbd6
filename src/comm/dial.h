#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "error/error.h"

namespace nubix::comm {

// How a connection is made besides its address.
struct DialOptions {
  // Connect from this local port (0: one the system picks), with
  // SO_REUSEADDR and SO_REUSEPORT, so that a listener on that port (opened
  // with both) and the connection share it: a router that keeps the port then
  // shows peers the mapping at which the listener can be reached.
  std::uint16_t fromPort = 0;
  bool keepAlive = false;  // KeepAlive on the connected socket
};

// Connects to host:port within `limit`, which covers name resolution and
// connecting. An empty or unspecified host (":9009", "0.0.0.0:9009") means
// this machine. Errors read like "dial tcp 10.0.0.1:9009: connect: ...".
asio::awaitable<Result<asio::ip::tcp::socket>> Dial(std::string address, std::chrono::milliseconds limit,
                                                    DialOptions options = {});

}  // namespace nubix::comm
