#pragma once
// Helpers for the comm tests: connected socket pairs on loopback and a
// capture of log lines.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "comm/comm.h"
#include "log/log.h"
#include "runtime/pool.h"

namespace nubix::comm::testing {

using asio::ip::tcp;

inline tcp::acceptor Listen(const tcp::endpoint& at = {asio::ip::address_v4::loopback(), 0},
                            int backlog = 16) {
  tcp::acceptor a(runtime::Executor());
  a.open(at.protocol());
  a.set_option(tcp::acceptor::reuse_address(true));
  if (at.address().is_v6()) a.set_option(asio::ip::v6_only(false));
  a.bind(at);
  a.listen(backlog);
  return a;
}

// A Comm and, on the other end, a plain socket that the test drives by hand.
struct RawPair {
  std::shared_ptr<Comm> comm;
  tcp::socket raw;
};

inline RawPair MakeRawPair(TimeLimits limits = {}) {
  auto acceptor = Listen();
  tcp::socket raw(runtime::Executor());
  raw.connect(acceptor.local_endpoint());
  auto comm = Comm::New(acceptor.accept(), limits);
  return {std::move(comm), std::move(raw)};
}

// Two Comms on the two ends of one connection.
inline std::pair<std::shared_ptr<Comm>, std::shared_ptr<Comm>> MakeCommPair(TimeLimits limits = {}) {
  auto acceptor = Listen();
  tcp::socket dialed(runtime::Executor());
  dialed.connect(acceptor.local_endpoint());
  auto accepted = Comm::New(acceptor.accept(), limits);
  return {Comm::New(std::move(dialed), limits), std::move(accepted)};
}

inline void WriteRaw(tcp::socket& s, std::string_view bytes) { asio::write(s, asio::buffer(bytes)); }

// Everything the peer sends until it closes its side.
inline std::string ReadRawToEnd(tcp::socket& s) {
  std::string all;
  char buf[4096];
  for (;;) {
    std::error_code ec;
    size_t n = s.read_some(asio::buffer(buf), ec);
    all.append(buf, n);
    if (ec) return all;
  }
}

// Sends log lines at every level into an in-memory file while alive.
class LogCapture {
 public:
  LogCapture() : fd_(::memfd_create("log", 0)) {
    // A memfd keeps no atomic file position: lines written by two threads at
    // once would land on the same offset, one over the other. Appending keeps
    // every line.
    ::fcntl(fd_, F_SETFL, O_APPEND);
    log::SetDestination(fd_);
    log::SetLevel("trace");
  }
  ~LogCapture() {
    log::SetDestination(STDERR_FILENO);
    log::SetLevel("info");
    // fd_ stays open: a pool thread may still be writing a late line to it.
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::string all;
    char buf[4096];
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return all;
      all.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

  // Waits until the log holds `needle`, at most `limit`.
  bool WaitFor(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (Text().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace nubix::comm::testing
