#pragma once
// Dialling several addresses of one peer at once (its advertised addresses
// and the one a relay saw): the first that connects is taken, the others are
// closed as they connect.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "comm/dial.h"
#include "error/error.h"

namespace nubix::comm {

struct FirstDialed {
  asio::ip::tcp::socket socket;
  std::string address;  // the one of the list it reached
};

// Dials every address at once, each within `limit`; fails, with every dial's
// error joined by "; ", when none connects.
asio::awaitable<Result<FirstDialed>> DialFirst(std::vector<std::string> addresses,
                                               std::chrono::milliseconds limit, DialOptions options = {});

}  // namespace nubix::comm
