#include "comm/comm.h"

#include <algorithm>
#include <array>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <limits>

#include "log/log.h"
#include "utils/hex.h"

namespace nubix::comm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t HEADER_SIZE = 8;

// The first piece of a frame body that Read makes room for; later pieces
// double (see readOnStrand).
constexpr size_t FIRST_BODY_STEP = 64 * 1024;

Error closedError() { return Error("use of closed network connection", ErrorKind::closed); }

// Completion conditions without Asio's 64 KiB cap on each read or write
// call: a 1.4 MB frame then moves in a few system calls, each taking all that
// the socket buffer holds or has room for.
struct atLeastBytes {
  size_t minimum;
  size_t operator()(const std::error_code& ec, size_t n) const {
    return ec || n >= minimum ? 0 : std::numeric_limits<size_t>::max();
  }
};

struct allBytes {
  size_t operator()(const std::error_code& ec, size_t) const {
    return ec ? 0 : std::numeric_limits<size_t>::max();
  }
};

std::uint32_t decodeLength(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

// One queued frame: its header, a view of the caller's payload (the caller
// waits for the result, so the payload outlives the write) and the caller's
// completion.
struct Comm::WriteOp {
  virtual ~WriteOp() = default;
  virtual void Complete(Result<size_t> result) = 0;
  std::array<char, HEADER_SIZE> header{};
  std::string_view payload;
};

template <class Handler>
struct Comm::WriteOpFor final : Comm::WriteOp {
  explicit WriteOpFor(Handler h)
      : handler(std::move(h)),
        executor(
            asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler, runtime::Executor())),
                         asio::execution::outstanding_work.tracked)) {}

  // Called on the Comm's strand; the writer resumes on its own executor, on
  // this thread when that executor is free (saving a hand-over per frame).
  void Complete(Result<size_t> result) override {
    asio::dispatch(executor,
                   [h = std::move(handler), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
  }

  Handler handler;
  asio::any_io_executor executor;
};

Comm::Comm(asio::ip::tcp::socket socket, TimeLimits limits)
    : strand_(runtime::NewStrand(socket.get_executor())), socket_(std::move(socket)), limits_(limits) {
  std::error_code ec;
  remote_ = socket_.remote_endpoint(ec);
  // Frames go out as soon as they are written: a small request must not wait
  // for the acknowledgement of the previous segment.
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

Comm::~Comm() = default;

std::shared_ptr<Comm> Comm::New(asio::ip::tcp::socket socket, TimeLimits limits) {
  std::shared_ptr<Comm> c(new Comm(std::move(socket), limits));
  auto until = Clock::now() + limits.fresh;
  if (auto r = c->setReadDeadline(until); !r) log::Warn("error setting read deadline: {}", r.error());
  if (auto r = c->setDeadline(until); !r) log::Warn("error setting overall deadline: {}", r.error());
  if (auto r = c->setWriteDeadline(until); !r) log::Error("error setting write deadline: {}", r.error());
  return c;
}

std::string Comm::Connection() const { return EndpointText(remote_); }

// ---- deadlines (on the strand, or before the Comm is shared) ----

bool Comm::isClosed() const { return closed_.load() || !socket_.is_open(); }

Result<void> Comm::setReadDeadline(Clock::time_point when) {
  if (isClosed()) return Fail(closedError());
  reading_.deadline = when;
  if (reading_.busy) arm(reading_);
  return {};
}

Result<void> Comm::setWriteDeadline(Clock::time_point when) {
  if (isClosed()) return Fail(closedError());
  writing_.deadline = when;
  if (writing_.busy) arm(writing_);
  return {};
}

Result<void> Comm::setDeadline(Clock::time_point when) {
  if (auto r = setReadDeadline(when); !r) return r;
  return setWriteDeadline(when);
}

Result<void> Comm::clearDeadlines() { return setDeadline(Clock::time_point::max()); }

// Holds the running operation of `d` to its deadline: when the deadline
// passes, the operation is cancelled and reports a time-out.
void Comm::arm(Direction& d) {
  if (d.deadline == Clock::time_point::max()) {
    d.watchdog.Cancel();
    return;
  }
  // The watchdog runs on the strand, as endOp's Cancel does: once the
  // operation has ended, it no longer acts.
  d.watchdog =
      Watchdog(strand_, d.deadline, [weak = weak_from_this(), &d]() -> std::optional<Clock::time_point> {
        if (auto self = weak.lock()) {
          d.timedOut = true;
          d.cancel.emit(asio::cancellation_type::terminal);
        }
        return std::nullopt;
      });
}

// False when the deadline has already passed: the operation fails at once.
bool Comm::beginOp(Direction& d) {
  d.timedOut = false;
  if (d.deadline <= Clock::now()) {
    d.timedOut = true;
    return false;
  }
  d.busy = true;
  if (d.deadline != Clock::time_point::max()) arm(d);
  return true;
}

void Comm::endOp(Direction& d) {
  d.busy = false;
  d.watchdog.Cancel();
}

Error Comm::streamError(std::error_code ec, const Direction& d, size_t transferred) const {
  if (ec == asio::error::eof) {
    return transferred == 0 ? Error("EOF", ErrorKind::eof)
                            : Error("unexpected EOF", ErrorKind::unexpected_eof);
  }
  if (d.timedOut || ec == asio::error::timed_out) return Error("i/o timeout", ErrorKind::timeout);
  if (closed_.load() || ec == asio::error::bad_descriptor) return closedError();
  if (ec == asio::error::operation_aborted) return Error("operation canceled", ErrorKind::canceled);
  return Error(ec.message());
}

// ---- reading ----

asio::awaitable<Result<std::string>> Comm::Receive(std::uint32_t limit) { return Read(limit); }

asio::awaitable<Result<std::string>> Comm::Read(std::uint32_t limit) {
  co_return co_await asio::co_spawn(strand_, readOnStrand(shared_from_this(), limit), asio::use_awaitable);
}

asio::awaitable<std::pair<std::error_code, size_t>> Comm::readAtLeast(asio::mutable_buffer buffer,
                                                                      size_t atLeast) {
  if (!beginOp(reading_)) co_return std::pair{std::error_code(asio::error::timed_out), size_t{0}};
  auto [ec, n] = co_await asio::async_read(
      socket_, buffer, atLeastBytes{atLeast},
      asio::bind_cancellation_slot(reading_.cancel.slot(),
                                   asio::experimental::as_tuple(asio::use_awaitable)));
  endOp(reading_);
  co_return std::pair{ec, n};
}

asio::awaitable<Result<std::string>> Comm::readOnStrand([[maybe_unused]] std::shared_ptr<Comm> self,
                                                        std::uint32_t limit) {
  if (reading_.busy) co_return Fail("connection.Read called while another Read is in progress");
  if (auto r = clearDeadlines(); !r) log::Warn("failed to clear deadline: {}", r.error());

  // The magic and the length: at least the 4 magic bytes, at most the 8 of the
  // header, so that a stream that is not ours is refused after 4 bytes.
  std::array<char, HEADER_SIZE> header{};
  auto [ec, got] = co_await readAtLeast(asio::buffer(header), MAGIC_BYTES.size());
  if (ec) {  // fewer than 4 bytes arrived
    Error err = streamError(ec, reading_, got);
    log::Debug("initial read error: {}", err);
    co_return Fail(err);
  }
  std::string_view magic(header.data(), MAGIC_BYTES.size());
  if (magic != MAGIC_BYTES) co_return Fail(fmt::format("initial bytes are not magic: {}", utils::Hex(magic)));
  if (got < HEADER_SIZE) {
    auto [lengthEc, more] =
        co_await readAtLeast(asio::buffer(header.data() + got, HEADER_SIZE - got), HEADER_SIZE - got);
    if (lengthEc) {
      // End of stream counts from the start of the length field.
      Error err = streamError(lengthEc, reading_, got - MAGIC_BYTES.size() + more);
      log::Debug("initial read error: {}", err);
      co_return Fail(err);
    }
  }

  std::uint32_t length = decodeLength(header.data() + MAGIC_BYTES.size());
  if (length > limit) {
    Error err(fmt::format("message too large: {} > {}", length, limit));
    log::Debug("{}", err);
    co_return Fail(err);
  }
  if (auto r = setReadDeadline(Clock::now() + limits_.body); !r) {
    log::Warn("error setting read deadline: {}", r.error());
  }

  // The buffer is reserved at the declared length, with spare room behind it
  // for the in-place opening of an envelope (address space only), but filled
  // in steps that double, so memory follows the bytes that arrived: a header
  // alone never makes the process commit the length it declares.
  std::string payload;
  payload.reserve(length + READ_SPARE_CAPACITY);
  size_t have = 0;
  while (have < length) {
    size_t step = std::min<size_t>(length - have, std::max(FIRST_BODY_STEP, have));
    payload.resize(have + step);
    auto [bodyEc, n] = co_await readAtLeast(asio::buffer(payload.data() + have, step), step);
    have += n;
    if (bodyEc) {
      Error err = streamError(bodyEc, reading_, have);
      log::Debug("consecutive read error: {}", err);
      co_return Fail(err);
    }
  }
  frameArrived_.store(true, std::memory_order_relaxed);
  co_return payload;
}

// ---- writing ----

asio::awaitable<Result<void>> Comm::Send(std::string_view payload) {
  auto r = co_await Write(payload);
  if (!r) co_return Fail(std::move(r.error()));
  co_return Result<void>{};
}

asio::awaitable<Result<size_t>> Comm::Write(std::string_view payload) {
  co_return co_await queueFrame(payload, nullptr, nullptr);
}

asio::awaitable<Result<void>> Comm::SendSealed(std::string& payload, const Seal& seal) {
  auto r = co_await queueFrame({}, &payload, &seal);
  if (!r) co_return Fail(std::move(r.error()));
  co_return Result<void>{};
}

// The one place where a frame takes its place on the wire: sealed (when a
// seal is given) and posted to the strand in one step under sealMu_. Posting
// keeps that order, as the strand runs first what was posted first; a
// dispatch would run at once when the caller is already on the strand (a
// writer resumed there by its last frame's completion), ahead of a frame that
// another thread sealed earlier and posted.
asio::awaitable<Result<size_t>> Comm::queueFrame(std::string_view payload, std::string* sealable,
                                                 const Seal* seal) {
  constexpr auto most = std::numeric_limits<std::uint32_t>::max();
  const size_t size = sealable ? sealable->size() : payload.size();
  if (size > most) {
    co_return Fail(Error::Wrap("connection.Write failed: ",
                               Error(fmt::format("message too large: {} > {}", size, most))));
  }
  // Completes with the frame's own result. (The initiation is named: GCC 12
  // destroys a capturing lambda temporary inside a co_await expression twice.)
  auto initiation = [self = shared_from_this(), sealable, seal](auto handler, std::string_view payload) {
    auto op = std::make_unique<WriteOpFor<std::decay_t<decltype(handler)>>>(std::move(handler));
    std::lock_guard lock(self->sealMu_);
    if (seal) {
      if (auto sealed = (*seal)(*sealable); !sealed) {
        op->Complete(Fail(std::move(sealed).error()));
        return;
      }
      payload = *sealable;
    }
    std::memcpy(op->header.data(), MAGIC_BYTES.data(), MAGIC_BYTES.size());
    auto n = static_cast<std::uint32_t>(payload.size());
    for (size_t i = 0; i < 4; ++i)
      op->header[MAGIC_BYTES.size() + i] = static_cast<char>((n >> (8 * i)) & 0xff);
    op->payload = payload;
    asio::post(self->strand_, [self, op = std::move(op)]() mutable { self->enqueueWrite(std::move(op)); });
  };
  auto frameWritten = asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<size_t>)>(
      std::move(initiation), asio::use_awaitable, payload);
  co_return co_await std::move(frameWritten);
}

void Comm::enqueueWrite(std::unique_ptr<WriteOp> op) {
  writeQueue_.push_back(std::move(op));
  if (!writerActive_) startNextWrite();
}

// Writes the frame at the head of the queue. Frames go out one at a time, each
// as one gathered write of its header and payload, so they never interleave.
void Comm::startNextWrite() {
  while (!writeQueue_.empty()) {
    WriteOp& op = *writeQueue_.front();
    std::optional<Error> refused;
    if (isClosed()) {
      refused = closedError();
    } else if (!beginOp(writing_)) {
      refused = Error("i/o timeout", ErrorKind::timeout);
    }
    if (refused) {
      auto done = std::move(writeQueue_.front());
      writeQueue_.pop_front();
      done->Complete(Fail(Error::Wrap("connection.Write failed: ", std::move(*refused))));
      continue;
    }
    writerActive_ = true;
    std::array<asio::const_buffer, 2> buffers{asio::buffer(op.header), asio::buffer(op.payload)};
    asio::async_write(
        socket_, buffers, allBytes{},
        asio::bind_cancellation_slot(
            writing_.cancel.slot(),
            asio::bind_executor(strand_, [self = shared_from_this()](std::error_code ec, size_t n) {
              self->onWritten(ec, n);
            })));
    return;
  }
  writerActive_ = false;
}

void Comm::onWritten(std::error_code ec, size_t n) {
  endOp(writing_);
  auto op = std::move(writeQueue_.front());
  writeQueue_.pop_front();
  if (ec) {
    op->Complete(Fail(Error::Wrap("connection.Write failed: ", streamError(ec, writing_, n))));
  } else {
    op->Complete(n);
  }
  startNextWrite();
}

// ---- closing ----

void Comm::Close() {
  if (closed_.exchange(true)) return;
  asio::dispatch(strand_, [self = shared_from_this()] { self->closeOnStrand(); });
}

asio::awaitable<std::optional<asio::ip::tcp::socket>> Comm::Release() {
  co_return co_await asio::co_spawn(strand_, releaseOnStrand(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<std::optional<asio::ip::tcp::socket>> Comm::releaseOnStrand(
    [[maybe_unused]] std::shared_ptr<Comm> self) {
  if (closed_.exchange(true)) co_return std::nullopt;
  reading_.watchdog.Cancel();
  writing_.watchdog.Cancel();
  co_return std::move(socket_);
}

void Comm::closeOnStrand() {
  reading_.watchdog.Cancel();
  writing_.watchdog.Cancel();
  std::error_code ec;
  socket_.close(ec);
  if (ec && ec != asio::error::bad_descriptor) log::Warn("error closing connection: {}", ec.message());
}

}  // namespace nubix::comm
