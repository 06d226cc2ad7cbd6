#pragma once
// A message the relay sends one member beside its member lists (a signal, a
// token), cutting off a member that does not read it within `limit`, as its
// lists are.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "comm/comm.h"

namespace nubix::tcp {

asio::awaitable<void> SendWithin(std::shared_ptr<comm::Comm> conn, std::string body,
                                 std::chrono::steady_clock::duration limit);

}  // namespace nubix::tcp
