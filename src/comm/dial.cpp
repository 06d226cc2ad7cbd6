// Dialing with a time limit that covers name resolution and connecting.

#include "comm/dial.h"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <vector>

#include "comm/address.h"
#include "log/log.h"
#include "runtime/pool.h"

namespace nubix::comm {
namespace {

using asio::ip::tcp;

// The state of one dial, shared by the waiting caller and the dialing task,
// both on one strand. Whichever comes first, the dial's end or the deadline,
// decides; a dial that ends after the deadline closes its socket.
struct DialState {
  DialState(runtime::Strand s, std::chrono::steady_clock::time_point deadline)
      : strand(s), resolver(s), socket(s.get_inner_executor()), wake(s, deadline) {}

  runtime::Strand strand;
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer wake;
  bool done = false;
  bool abandoned = false;
  std::optional<Error> error;
};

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

asio::awaitable<void> runDial(std::shared_ptr<DialState> d, std::string address, HostPort hp,
                              std::uint16_t port) {
  std::error_code ec;
  auto endpoints = literalEndpoints(hp.host, port);
  if (!endpoints) {
    auto [rec, results] = co_await d->resolver.async_resolve(
        hp.host, hp.port, asio::experimental::as_tuple(asio::use_awaitable));
    if (d->abandoned) co_return;
    if (rec) {
      d->error = Error(fmt::format("dial tcp: lookup {}: {}", hp.host, rec.message()));
    } else {
      endpoints.emplace();
      for (const auto& r : results) endpoints->push_back(r.endpoint());
      if (endpoints->empty()) d->error = Error(fmt::format("dial tcp: lookup {}: no such host", hp.host));
    }
  }
  if (!d->error) {
    auto [cec, chosen] = co_await asio::async_connect(d->socket, *endpoints,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
    if (cec) d->error = Error(fmt::format("dial tcp {}: connect: {}", address, cec.message()));
  }
  if (d->abandoned) {
    d->socket.close(ec);
    co_return;
  }
  d->done = true;
  d->wake.cancel();
}

// On success the connected socket is left in d->socket.
asio::awaitable<Result<void>> dialOnStrand(std::shared_ptr<DialState> d, std::string address) {
  auto hp = SplitHostPort(address);
  if (!hp) co_return Fail(Error::Wrap(fmt::format("dial tcp {}: ", address), hp.error()));
  auto port = ParsePort(hp->port);
  if (!port) co_return Fail(fmt::format("dial tcp {}: address {}: invalid port", address, address));

  asio::co_spawn(d->strand, runDial(d, address, *hp, *port), asio::detached);
  if (!d->done) co_await d->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (!d->done) {
    d->abandoned = true;
    d->resolver.cancel();
    std::error_code ignored;
    d->socket.close(ignored);
    co_return Fail(fmt::format("dial tcp {}: i/o timeout", address), ErrorKind::timeout);
  }
  if (d->error) co_return Fail(std::move(*d->error));
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<asio::ip::tcp::socket>> Dial(std::string address, std::chrono::milliseconds limit) {
  runtime::Strand strand = runtime::NewStrand();
  auto d = std::make_shared<DialState>(strand, std::chrono::steady_clock::now() + limit);
  Result<void> dialed = co_await asio::co_spawn(strand, dialOnStrand(d, address), asio::use_awaitable);
  if (!dialed) co_return Fail(std::move(dialed.error()));
  // The dial is over: nothing else touches d->socket any more.
  co_return std::move(d->socket);
}

}  // namespace nubix::comm
