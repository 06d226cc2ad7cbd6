#pragma once
// Listening sockets.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::comm {

// Listens on host:port. The network is "tcp" (both families where the system
// allows it, else IPv4), "tcp4" or "tcp6"; an empty host means every
// interface, port 0 one the system chooses. Errors read like
// "listen tcp :9009: bind: address already in use". With `sharedPort` the
// listener also takes SO_REUSEPORT, so that connections dialled from its port
// (DialOptions::fromPort) can share it.
Result<std::shared_ptr<asio::ip::tcp::acceptor>> Listen(const asio::any_io_executor& executor,
                                                        std::string_view network, const std::string& address,
                                                        bool sharedPort = false);

// One IP address of a host name, an IPv4 one when the name has any.
asio::awaitable<Result<asio::ip::address>> ResolveHost(std::string host);

}  // namespace nubix::comm
