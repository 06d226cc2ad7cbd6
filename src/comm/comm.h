#pragma once
// Comm: one TCP connection carrying frames. A frame is the four bytes
// MAGIC_BYTES, the payload length as an unsigned 32-bit little-endian number,
// and the payload.
//
// One Comm is shared (std::shared_ptr) by the tasks of its connection: one
// reader at a time, any number of writers, and whoever closes it. Its socket is
// touched only from the Comm's own strand; concurrent Sends queue up and their
// frames go out whole, one after another, each Send getting its own frame's
// result. Close wakes a pending Receive at once.
//
// Deadlines: a fresh Comm may read and write for 3 hours; the first Read
// clears both deadlines, so waiting for a frame has no limit; once a frame's
// header has arrived, its body must arrive within 10 minutes. While an
// operation runs, a Watchdog holds it to its direction's deadline: when the
// deadline passes, the operation is cancelled and reports a time-out.

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "comm/address.h"
#include "comm/dial.h"
#include "comm/watchdog.h"
#include "error/error.h"
#include "runtime/pool.h"

namespace nubix::comm {

inline constexpr std::string_view MAGIC_BYTES = "vexo";
inline constexpr std::uint32_t MAX_MESSAGE_SIZE = 67'108'864;  // largest payload Read accepts
inline constexpr std::chrono::hours FRESH_DEADLINE{3};
inline constexpr std::chrono::minutes BODY_TIME_LIMIT{10};
inline constexpr std::chrono::seconds DEFAULT_DIAL_LIMIT{30};
// Spare capacity behind every payload that Read returns, so that a payload
// can be opened or parsed where it lies (crypt::DecryptInPlace, simdjson).
inline constexpr std::size_t READ_SPARE_CAPACITY = 64;

// The time limits of a Comm; tests shorten them.
struct TimeLimits {
  std::chrono::steady_clock::duration fresh = FRESH_DEADLINE;  // both deadlines of a new Comm
  std::chrono::steady_clock::duration body = BODY_TIME_LIMIT;  // read deadline once a header arrived
};

class Comm : public std::enable_shared_from_this<Comm> {
 public:
  // Wraps a connected socket and sets both deadlines to now + limits.fresh.
  static std::shared_ptr<Comm> New(asio::ip::tcp::socket socket, TimeLimits limits = {});

  Comm(const Comm&) = delete;
  Comm& operator=(const Comm&) = delete;
  ~Comm();

  // Write with only the error kept.
  asio::awaitable<Result<void>> Send(std::string_view payload);

  // As Send, with `seal` run on the payload just before its frame is queued,
  // while no other frame of this Comm is being sealed or queued: the order in
  // which the seals run is the order of their frames on the wire (so a seal
  // may number them), from whichever thread or strand each Send comes. A
  // failed seal fails the Send with its error and queues nothing.
  using Seal = std::function<Result<void>(std::string& payload)>;
  asio::awaitable<Result<void>> SendSealed(std::string& payload, const Seal& seal);

  // Writes one frame; the count includes the 8 header bytes. Errors read
  // "connection.Write failed: <cause>". The payload must stay alive until the
  // call completes (as it does in `co_await c->Write(x)`).
  asio::awaitable<Result<size_t>> Write(std::string_view payload);

  // Read, under the name callers use.
  asio::awaitable<Result<std::string>> Receive(std::uint32_t limit = MAX_MESSAGE_SIZE);

  // Reads one frame and returns its payload, with capacity() >= size() +
  // READ_SPARE_CAPACITY. A frame whose header declares more than `limit`
  // bytes is refused at the header, before anything is allocated for it; a
  // caller that expects only small frames (the handshake) passes a smaller
  // limit. Errors: "EOF" (ErrorKind::eof), "unexpected EOF" (unexpected_eof),
  // "i/o timeout" (timeout), "use of closed network connection" (closed),
  // "initial bytes are not magic: <hex>", "message too large: <n> > <limit>",
  // or the platform's message.
  asio::awaitable<Result<std::string>> Read(std::uint32_t limit = MAX_MESSAGE_SIZE);

  // Closes the socket; a pending or later Read or Write fails. Any thread, any
  // number of times.
  void Close();

  // Takes the socket out of a Comm that no operation is using, with whatever
  // arrived after the frames read so far still unread in it (a Read takes no
  // byte beyond its frame); the Comm is closed from then on. Nothing when it
  // was closed already.
  asio::awaitable<std::optional<asio::ip::tcp::socket>> Release();

  // The executor of the io thread that serves this connection's socket. A task
  // that mainly uses this Comm runs best beside it:
  //   runtime::Spawn(runtime::NewStrand(c->Executor()), handleLink(c));
  asio::any_io_executor Executor() const { return strand_.get_inner_executor(); }

  // The remote address as host:port, an IPv6 host in brackets.
  std::string Connection() const;

  // Whether a whole frame has arrived on this connection. Any thread.
  bool FrameArrived() const { return frameArrived_.load(std::memory_order_relaxed); }

 private:
  // The deadline of one direction (reading or writing) and the watchdog that
  // holds an operation to it.
  struct Direction {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    Watchdog watchdog;  // watches `deadline` while an operation runs
    asio::cancellation_signal cancel;
    bool busy = false;
    bool timedOut = false;
  };
  struct WriteOp;
  template <class Handler>
  struct WriteOpFor;

  Comm(asio::ip::tcp::socket socket, TimeLimits limits);

  asio::awaitable<Result<std::string>> readOnStrand(std::shared_ptr<Comm> self, std::uint32_t limit);
  asio::awaitable<std::optional<asio::ip::tcp::socket>> releaseOnStrand(std::shared_ptr<Comm> self);
  asio::awaitable<std::pair<std::error_code, size_t>> readAtLeast(asio::mutable_buffer buffer,
                                                                  size_t atLeast);
  asio::awaitable<Result<size_t>> queueFrame(std::string_view payload, std::string* sealable,
                                             const Seal* seal);
  void enqueueWrite(std::unique_ptr<WriteOp> op);
  void startNextWrite();
  void onWritten(std::error_code ec, size_t n);
  void closeOnStrand();

  Result<void> setReadDeadline(std::chrono::steady_clock::time_point when);
  Result<void> setWriteDeadline(std::chrono::steady_clock::time_point when);
  Result<void> setDeadline(std::chrono::steady_clock::time_point when);
  Result<void> clearDeadlines();
  bool beginOp(Direction& d);
  void endOp(Direction& d);
  void arm(Direction& d);
  Error streamError(std::error_code ec, const Direction& d, size_t transferred) const;
  bool isClosed() const;

  runtime::Strand strand_;
  asio::ip::tcp::socket socket_;
  asio::ip::tcp::endpoint remote_;
  TimeLimits limits_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> frameArrived_{false};
  std::mutex sealMu_;  // held from a frame's seal until it is posted to strand_: fixes the wire's order

  // Touched only on strand_.
  Direction reading_;
  Direction writing_;
  std::deque<std::unique_ptr<WriteOp>> writeQueue_;
  bool writerActive_ = false;
};

// Dials the address (host:port; the host a name, an IPv4 literal or an IPv6
// literal in brackets; an empty or unspecified host means this machine) within
// the time limit (default 30 s), which covers name resolution and connecting.
// Errors read "comm.NewConnection failed: <cause>".
asio::awaitable<Result<std::shared_ptr<Comm>>> NewConnection(
    std::string address, std::optional<std::chrono::milliseconds> timelimit = std::nullopt,
    DialOptions options = {});

}  // namespace nubix::comm
