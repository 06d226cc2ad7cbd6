#pragma once
// The relay's forwarder: hands two members of a room that both asked tokens
// (forward_book.h), takes the connections that come with them, joins the two
// of a pair and copies their bytes both ways, reading nothing in them,
// within its limits (forward_limits.h): links at once, bytes a second per
// link and in total, and idle time. A connection whose token opens nothing
// is closed at once; the first of a pair is closed when the other has not
// come within the token's lifetime.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "comm/comm.h"
#include "tcp/forward_book.h"
#include "tcp/forward_limits.h"
#include "tcp/rate_bucket.h"

namespace nubix::tcp {

class forwarder : public std::enable_shared_from_this<forwarder> {
 public:
  explicit forwarder(forwardLimits limits);

  const forwardLimits& Limits() const { return limits_; }

  // `asker` of `room` asks to be forwarded with `target` (both extended
  // members of the room): the pair's tokens once both asked and a link is free.
  std::optional<forwardBook::tokens> Ask(const std::string& room, const std::string& asker,
                                         const std::string& target);

  // A new connection whose first frame is `first`: true when that frame
  // carries a token, and the forwarder then owns the connection.
  bool Open(const std::shared_ptr<comm::Comm>& conn, std::string_view first);

 private:
  // Starts a task of the forwarder's, which lives until it ends.
  void spawn(asio::awaitable<void> task);
  asio::awaitable<void> take(std::shared_ptr<comm::Comm> conn, std::string token);
  // Closes the first connection of `pair` once its time is up, unless the
  // other came.
  asio::awaitable<void> expireHalf(std::uint64_t pair, forwardBook::Clock::time_point until);
  void start(asio::ip::tcp::socket a, asio::ip::tcp::socket b);

  const forwardLimits limits_;
  rateBucket total_;
  std::mutex mu_;  // guards what follows
  forwardBook book_;
  std::size_t active_ = 0;  // links being forwarded
  std::unordered_map<std::uint64_t, std::unique_ptr<asio::ip::tcp::socket>>
      waiting_;  // first halves, by pair
};

}  // namespace nubix::tcp
