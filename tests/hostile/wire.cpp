/*
 * Opens non-blocking TCP connections and moves raw bytes or length-prefixed frames over them. Dial
 * yields a Wire that owns its descriptor; WriteFrame hands a whole frame to WriteAll, and
 * ReadFrame fetches header and payload through readExactly. Both loops try send or recv first and
 * poll in await only when the call would block, so a deadline matters only while the socket is not
 * ready. fd_ is -1 whenever no socket is owned, which lets Close run repeatedly.
 */
#include "hostile/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "comm/comm.h"

namespace nubix::hostile {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as no limit. Past the deadline it gives 0,
// so a socket that is ready by then still counts.
int remaining(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until the socket is ready for `events`; false at the deadline.
bool await(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining(until));
    // An error or hang-up also ends the wait with true; the caller's next socket call or SO_ERROR
    // tells which it was.
    if (n > 0) return true;
    if (n == 0) return false;
    // A signal restarts the poll with only the time that is left, not the full limit.
    if (errno != EINTR) return false;
  }
}

Error systemError(const char* what) { return Error(fmt::format("{}: {}", what, std::strerror(errno))); }

// The socket address of an IP literal and a port; nothing for another text.
std::optional<std::pair<sockaddr_storage, socklen_t>> socketAddress(const std::string& host, int port) {
  sockaddr_storage ss{};
  // Both pointers view the same zeroed storage. The length returned is that of the family chosen,
  // not of the storage. Host names are not resolved.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    return std::pair{ss, socklen_t{sizeof *v4}};
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    return std::pair{ss, socklen_t{sizeof *v6}};
  }
  return std::nullopt;
}

}  // namespace

std::string FrameHeader(std::uint32_t length) {
  std::string h(comm::MAGIC_BYTES);
  // Lowest byte first: 300 is 0x12c and goes out as 2c 01 00 00.
  for (int i = 0; i < 4; ++i) h += static_cast<char>((length >> (8 * i)) & 0xff);
  return h;
}

Result<Wire> Wire::Dial(const std::string& address, std::chrono::milliseconds limit,
                        const std::string& from) {
  // The last colon parts the port, so "[::1]:80" splits into "[::1]" and 80, and the brackets come
  // off below.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Fail(fmt::format("no port in {}", address));
  std::string host = address.substr(0, colon);
  if (host.empty()) host = "127.0.0.1";
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  int port = std::atoi(address.c_str() + colon + 1);

  auto to = socketAddress(host, port);
  if (!to) return Fail(fmt::format("not an IP address: {}", host));
  int fd = ::socket(to->first.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(systemError("socket"));
  // From here the Wire owns the descriptor, so every failing return below closes it.
  Wire w(fd);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!from.empty()) {
    // Port 0 lets the kernel pick the source port.
    auto source = socketAddress(from, 0);
    if (!source) return Fail(fmt::format("not an IP address: {}", from));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source->first), source->second) != 0)
      return Fail(systemError(fmt::format("bind {}", from).c_str()));
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to->first), to->second) != 0 && errno != EINPROGRESS) {
    return Fail(systemError(fmt::format("connect {}", address).c_str()));
  }
  if (!await(fd, POLLOUT, Clock::now() + limit)) return Fail(fmt::format("connect {}: timed out", address));
  // Writable only means the connect has ended, well or badly; SO_ERROR holds the outcome.
  int err = 0;
  socklen_t errLen = sizeof err;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
  if (err != 0) return Fail(fmt::format("connect {}: {}", address, std::strerror(err)));
  return w;
}

// The source is left at -1, or its destructor would close the socket now owned here.
Wire::Wire(Wire&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Wire& Wire::operator=(Wire&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Wire::~Wire() { Close(); }

bool Wire::Drain() {
  char buf[65536];
  for (;;) {
    if (fd_ < 0) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    // Nothing left to read means still open; a recv of 0 is the peer's close and gives false.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void Wire::Shutdown() {
  // The descriptor stays owned and Open() stays true until Close.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Wire::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> Wire::WriteAll(std::string_view bytes, std::chrono::milliseconds limit,
                            const std::vector<pid_t>& watch) {
  auto until = Clock::now() + limit;
  std::optional<testing::Patience> patience;  // from the first stall on
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
      // Any progress restarts the limit, so a slow peer can take far longer in total.
      until = Clock::now() + limit;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (await(fd_, POLLOUT, until)) continue;
      // With watched processes the first stall is granted a further slice without asking; Extend
      // decides from the second on. At a limit of 10 s, a peer taking nothing is first judged
      // after 20 s.
      if (watch.empty() || (patience && !patience->Extend()))
        return Fail(Error("write: timed out", ErrorKind::timeout));
      if (!patience) patience.emplace(watch, limit);
      until = Clock::now() + limit;
      continue;
    }
    return Fail(systemError("write"));
  }
  return {};
}

Result<void> Wire::WriteFrame(std::string_view payload, std::chrono::milliseconds limit,
                              const std::vector<pid_t>& watch) {
  std::string frame = FrameHeader(static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return WriteAll(frame, limit, watch);
}

// `until` is shared with the caller and moves only when patience extends it, so received bytes buy
// no time: header and payload of a frame run on one deadline.
Result<void> Wire::readExactly(char* out, size_t n, Clock::time_point& until, testing::Patience* patience) {
  size_t at = 0;
  while (at < n) {
    ssize_t got = ::recv(fd_, out + at, n - at, 0);
    if (got > 0) {
      at += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return Fail(Error("EOF", ErrorKind::eof));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (await(fd_, POLLIN, until)) continue;
      if (!patience || !patience->Extend()) return Fail(Error("read: timed out", ErrorKind::timeout));
      until = Clock::now() + patience->Slice();
      continue;
    }
    return Fail(systemError("read"));
  }
  return {};
}

Result<std::string> Wire::ReadFrame(std::chrono::milliseconds limit, testing::Patience* patience) {
  auto until = Clock::now() + limit;
  char header[8];
  if (auto r = readExactly(header, sizeof header, until, patience); !r) return Fail(r.error());
  if (std::string_view(header, 4) != comm::MAGIC_BYTES) return Fail("frame without the magic");
  std::uint32_t length = 0;
  // Undoes FrameHeader from the highest byte down. The unsigned cast keeps a byte such as 0xff
  // from sign-extending over the upper bits.
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(header[4 + i]);
  // Checked before the payload is allocated, as the peer chooses this number. A length of 0 passes
  // and gives an empty payload without another recv.
  if (length > comm::MAX_MESSAGE_SIZE) return Fail(fmt::format("frame of {} bytes", length));
  std::string payload(length, '\0');
  if (auto r = readExactly(payload.data(), length, until, patience); !r) return Fail(r.error());
  return payload;
}

}  // namespace nubix::hostile
