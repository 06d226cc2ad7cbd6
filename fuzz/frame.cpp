// The frame reader (Comm::Read) fed from a byte stream. The stream travels
// through a Unix socket pair, written in pieces of varying size while the
// reader runs on the pool, so that it meets short reads anywhere in a frame. What it
// returns is checked against a plain sequential reading of the same bytes:
// the same payloads in order, then the same final error.
//
// Input: one byte that seeds the sizes of the written pieces, then the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "log/log.h"
#include "runtime/spawn.h"

namespace {

using nubix::comm::MAGIC_BYTES;
using nubix::comm::MAX_MESSAGE_SIZE;

struct Reading {
  std::vector<std::string> payloads;
  std::string error;
};

std::string hex(std::string_view bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// The frames of `s` read one after another, as the format defines them.
Reading expected(std::string_view s) {
  Reading r;
  size_t at = 0;
  auto ended = [&](size_t got) { return got == 0 ? "EOF" : "unexpected EOF"; };
  for (;;) {
    size_t left = s.size() - at;
    if (left < 4) {
      r.error = ended(left);
      return r;
    }
    if (s.substr(at, 4) != MAGIC_BYTES) {
      r.error = "initial bytes are not magic: " + hex(s.substr(at, 4));
      return r;
    }
    at += 4;
    left -= 4;
    if (left < 4) {
      r.error = ended(left);
      return r;
    }
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(s[at + i]);
    at += 4;
    left -= 4;
    if (length > MAX_MESSAGE_SIZE) {
      r.error = "message too large: " + std::to_string(length) + " > " + std::to_string(MAX_MESSAGE_SIZE);
      return r;
    }
    if (left < length) {
      r.error = ended(left);
      return r;
    }
    r.payloads.emplace_back(s.substr(at, length));
    at += length;
  }
}

// Writes `s` in pieces of 1 to 64 bytes chosen by `seed`, then ends the stream.
void writePieces(int fd, std::string_view s, std::uint8_t seed) {
  std::uint32_t x = seed * 2654435761u + 1;
  size_t at = 0;
  while (at < s.size()) {
    x = x * 1103515245u + 12345u;
    size_t n = std::min<size_t>(s.size() - at, 1 + (x >> 26));
    ssize_t w = ::send(fd, s.data() + at, n, MSG_NOSIGNAL);
    if (w <= 0) break;  // the reader gave up and closed its end
    at += static_cast<size_t>(w);
    if ((x >> 8) & 1) std::this_thread::yield();
  }
  ::shutdown(fd, SHUT_WR);
}

asio::awaitable<Reading> readAll(std::shared_ptr<nubix::comm::Comm> c) {
  Reading r;
  for (;;) {
    auto payload = co_await c->Read();
    if (!payload) {
      r.error = payload.error().Message();
      break;
    }
    r.payloads.push_back(std::move(*payload));
  }
  c->Close();
  co_return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nubix::log::SetLevel("error");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  asio::ip::tcp::socket socket(nubix::runtime::Executor());
  socket.assign(asio::ip::tcp::v4(), fds[0]);
  auto comm = nubix::comm::Comm::New(std::move(socket));
  auto reading = asio::co_spawn(nubix::runtime::NewStrand(), readAll(comm), asio::use_future);
  writePieces(fds[1], stream, data[0]);
  Reading got = reading.get();
  ::close(fds[1]);

  Reading want = expected(stream);
  if (got.payloads.size() != want.payloads.size() || got.error != want.error) {
    std::fprintf(stderr, "frames: got %zu then \"%s\", want %zu then \"%s\"\n", got.payloads.size(),
                 got.error.c_str(), want.payloads.size(), want.error.c_str());
    std::abort();
  }
  for (size_t i = 0; i < got.payloads.size(); ++i) {
    if (got.payloads[i] != want.payloads[i]) {
      std::fprintf(stderr, "frame %zu differs\n", i);
      std::abort();
    }
  }
  return 0;
}
