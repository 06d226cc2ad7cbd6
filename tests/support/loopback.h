#pragma once
// Connections on loopback for tests of the framed connection and the relay:
// a plain listening socket, connected socket pairs with a Comm on one or both
// ends, and raw reads and writes on the plain end.

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "comm/comm.h"
#include "runtime/pool.h"

namespace nubix::testing {

// A plain listening socket on `at` (loopback, a port the system picks) that
// the test accepts from by hand.
inline asio::ip::tcp::acceptor PlainAcceptor(
    const asio::ip::tcp::endpoint& at = {asio::ip::address_v4::loopback(), 0}, int backlog = 16) {
  asio::ip::tcp::acceptor a(runtime::Executor());
  a.open(at.protocol());
  a.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  if (at.address().is_v6()) a.set_option(asio::ip::v6_only(false));
  a.bind(at);
  a.listen(backlog);
  return a;
}

// A Comm and, on the other end, a plain socket that the test drives by hand.
struct RawPair {
  std::shared_ptr<comm::Comm> comm;
  asio::ip::tcp::socket raw;
};

inline RawPair MakeRawPair(comm::TimeLimits limits = {}) {
  auto acceptor = PlainAcceptor();
  asio::ip::tcp::socket raw(runtime::Executor());
  raw.connect(acceptor.local_endpoint());
  auto comm = comm::Comm::New(acceptor.accept(), limits);
  return {std::move(comm), std::move(raw)};
}

// Two Comms on the two ends of one connection.
inline std::pair<std::shared_ptr<comm::Comm>, std::shared_ptr<comm::Comm>> MakeCommPair(
    comm::TimeLimits limits = {}) {
  auto acceptor = PlainAcceptor();
  asio::ip::tcp::socket dialed(runtime::Executor());
  dialed.connect(acceptor.local_endpoint());
  auto accepted = comm::Comm::New(acceptor.accept(), limits);
  return {comm::Comm::New(std::move(dialed), limits), std::move(accepted)};
}

inline void WriteRaw(asio::ip::tcp::socket& s, std::string_view bytes) {
  asio::write(s, asio::buffer(bytes));
}

// Everything the peer sends until it closes its side.
inline std::string ReadRawToEnd(asio::ip::tcp::socket& s) {
  std::string all;
  char buf[4096];
  for (;;) {
    std::error_code ec;
    size_t n = s.read_some(asio::buffer(buf), ec);
    all.append(buf, n);
    if (ec) return all;
  }
}

}  // namespace nubix::testing
