// Dialing with a time limit that covers name resolution and connecting.

#include "comm/dial.h"

#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <optional>
#include <tuple>
#include <vector>

#include "comm/address.h"
#include "comm/keepalive.h"
#include "comm/watchdog.h"
#include "log/log.h"
#include "runtime/pool.h"

namespace nubix::comm {
namespace {

using asio::ip::tcp;

// Where an address leads: a literal, or this machine for an empty or
// unspecified host.
std::optional<std::vector<tcp::endpoint>> literalEndpoints(const std::string& host, std::uint16_t port) {
  if (host.empty()) {
    return std::vector<tcp::endpoint>{{asio::ip::address_v4::loopback(), port},
                                      {asio::ip::address_v6::loopback(), port}};
  }
  std::error_code ec;
  auto a = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  if (a.is_unspecified()) {
    a = a.is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                  : asio::ip::address(asio::ip::address_v6::loopback());
  }
  return std::vector<tcp::endpoint>{{a, port}};
}

// Opens `socket` for `to` and binds it to `fromPort`, shared with a listener
// of that port.
std::error_code bindShared(tcp::socket& socket, const tcp::endpoint& to, std::uint16_t fromPort) {
  std::error_code ec;
  socket.open(to.protocol(), ec);
  if (ec) return ec;
  const int on = 1;
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  tcp::endpoint from(to.protocol() == tcp::v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                : asio::ip::address(asio::ip::address_v6::any()),
                     fromPort);
  socket.bind(from, ec);
  return ec;
}

// Connects to the first of `endpoints` that takes the connection, each from
// `fromPort`; the error of the last one tried otherwise.
asio::awaitable<std::error_code> connectFrom(tcp::socket& socket, const std::vector<tcp::endpoint>& endpoints,
                                             std::uint16_t fromPort) {
  std::error_code last = asio::error::host_not_found;
  for (const auto& to : endpoints) {
    std::error_code ignored;
    socket.close(ignored);
    if (bindShared(socket, to, fromPort)) {
      // The port cannot be shared here (another user's socket holds it):
      // connect from any port rather than not at all.
      socket.close(ignored);
      socket.open(to.protocol(), ignored);
    }
    auto [ec] = co_await socket.async_connect(to, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec.value() == EADDRNOTAVAIL || ec.value() == EADDRINUSE) {  // asio's category: errno values
      // The same four addresses are still taken (an earlier connection in
      // TIME_WAIT): from any port then.
      socket.close(ignored);
      socket.open(to.protocol(), ignored);
      std::tie(ec) = co_await socket.async_connect(to, asio::experimental::as_tuple(asio::use_awaitable));
    }
    if (!ec) co_return ec;
    last = ec;
    if (!socket.is_open()) break;  // closed by the time limit
  }
  co_return last;
}

// Resolves and connects on a strand of its own, leaving the connected socket
// in `connected`; the watchdog, on the same strand, ends whichever step runs
// when the limit passes.
asio::awaitable<Result<void>> dialOnStrand(runtime::Strand strand, std::string address,
                                           std::chrono::milliseconds limit, DialOptions options,
                                           std::optional<tcp::socket>& connected) {
  auto hp = SplitHostPort(address);
  if (!hp) co_return Fail(Error::Wrap(fmt::format("dial tcp {}: ", address), hp.error()));
  auto port = ParsePort(hp->port);
  if (!port) co_return Fail(fmt::format("dial tcp {}: address {}: invalid port", address, address));

  tcp::resolver resolver(strand);
  tcp::socket socket(strand.get_inner_executor());  // a Comm puts its own strand over it
  bool timedOut = false;
  Watchdog limitWatch(strand, std::chrono::steady_clock::now() + limit,
                      [&]() -> std::optional<Watchdog::Clock::time_point> {
                        timedOut = true;
                        resolver.cancel();
                        std::error_code ignored;
                        socket.close(ignored);
                        return std::nullopt;
                      });
  const auto timeout = [&] {
    return Fail(fmt::format("dial tcp {}: i/o timeout", address), ErrorKind::timeout);
  };

  auto endpoints = literalEndpoints(hp->host, *port);
  if (!endpoints) {
    auto [rec, results] = co_await resolver.async_resolve(hp->host, hp->port,
                                                          asio::experimental::as_tuple(asio::use_awaitable));
    if (timedOut) co_return timeout();
    if (rec) co_return Fail(fmt::format("dial tcp: lookup {}: {}", hp->host, rec.message()));
    endpoints.emplace();
    for (const auto& r : results) endpoints->push_back(r.endpoint());
    if (endpoints->empty()) co_return Fail(fmt::format("dial tcp: lookup {}: no such host", hp->host));
  }
  std::error_code cec;
  if (options.fromPort != 0) {
    cec = co_await connectFrom(socket, *endpoints, options.fromPort);
  } else {
    auto [ec, chosen] =
        co_await asio::async_connect(socket, *endpoints, asio::experimental::as_tuple(asio::use_awaitable));
    cec = ec;
  }
  if (timedOut) co_return timeout();
  if (cec) co_return Fail(fmt::format("dial tcp {}: connect: {}", address, cec.message()));
  if (options.keepAlive) KeepAlive(socket);
  connected.emplace(std::move(socket));
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<asio::ip::tcp::socket>> Dial(std::string address, std::chrono::milliseconds limit,
                                                    DialOptions options) {
  std::optional<asio::ip::tcp::socket> connected;
  runtime::Strand strand = runtime::NewStrand();
  auto dialed = co_await asio::co_spawn(
      strand, dialOnStrand(strand, std::move(address), limit, options, connected), asio::use_awaitable);
  if (!dialed) co_return Fail(std::move(dialed.error()));
  co_return std::move(*connected);
}

}  // namespace nubix::comm
