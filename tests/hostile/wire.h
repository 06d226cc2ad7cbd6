#pragma once
// A plain TCP connection for the hostile test tools: every operation has a
// deadline, and the bytes that go out are exactly the ones given, so a tool
// can write what the framing layer never would (a bad magic, a length over
// the limit, a header without its body).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "support/patience.h"

namespace nubix::hostile {

using namespace std::chrono_literals;

class Wire {
 public:
  // Connects to host:port (an empty host means 127.0.0.1), from the IP
  // address `from` when one is given.
  static Result<Wire> Dial(const std::string& address, std::chrono::milliseconds limit = 5s,
                           const std::string& from = "");

  Wire() = default;
  Wire(Wire&& other) noexcept;
  Wire& operator=(Wire&& other) noexcept;
  ~Wire();

  // Writes all of `bytes`, or fails when the peer has taken nothing for
  // `limit` (a peer that stops reading); with processes to `watch`, a stall
  // goes on, a slice of `limit` at a time, while they keep working.
  Result<void> WriteAll(std::string_view bytes, std::chrono::milliseconds limit = 10s,
                        const std::vector<pid_t>& watch = {});
  // One frame: the magic, the length (little-endian) and the payload.
  Result<void> WriteFrame(std::string_view payload, std::chrono::milliseconds limit = 10s,
                          const std::vector<pid_t>& watch = {});
  // The payload of the next frame. Fails with ErrorKind::timeout at the
  // deadline, ErrorKind::eof when the peer closed the connection. With
  // `patience`, the deadline moves on by its slices while it allows.
  Result<std::string> ReadFrame(std::chrono::milliseconds limit = 10s, testing::Patience* patience = nullptr);

  // Reads and drops whatever has arrived, without waiting; false once the
  // peer has closed the connection (or it failed).
  bool Drain();
  // Shuts both directions, so a reader blocked on this connection returns.
  void Shutdown();
  void Close();
  bool Open() const { return fd_ >= 0; }

 private:
  explicit Wire(int fd) : fd_(fd) {}
  Result<void> readExactly(char* out, size_t n, std::chrono::steady_clock::time_point& until,
                           testing::Patience* patience);

  int fd_ = -1;
};

// The header of a frame declaring `length` bytes.
std::string FrameHeader(std::uint32_t length);

}  // namespace nubix::hostile
