/*
 * Turns pairs of connections that bring tokens into links that copy bytes both ways. Open finds
 * the token in a first frame and take redeems it: the first of a pair is parked in waiting_ with
 * expireHalf as its timer, the second picks it up and start runs the link. A link is one pipe
 * shared by three coroutines on a strand, two copying and one watching for idleness, and its
 * destructor gives the slot back. The book, the link count and the parked sockets are touched only
 * under mu_, which no task holds while it waits.
 */
#include "tcp/forwarder.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <functional>
#include <vector>

#include "comm/address.h"
#include "log/log.h"
#include "runtime/sleep.h"
#include "runtime/spawn.h"
#include "tcp/reach_forward.h"

namespace nubix::tcp {
namespace {

using Clock = std::chrono::steady_clock;
// Errors come back as values instead of exceptions, so the loops below can leave normally and
// reach Close.
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string remoteText(const asio::ip::tcp::socket& s) {
  std::error_code ec;
  auto remote = s.remote_endpoint(ec);
  return ec ? std::string("?") : comm::EndpointText(remote);
}

// One forwarded link: its two connections, touched only from its strand
// (both directions and the idle watch run there), and what it has moved.
struct pipe {
  pipe(asio::ip::tcp::socket first, asio::ip::tcp::socket second, const asio::any_io_executor& strand,
       std::int64_t rate, std::function<void()> ended)
      : a(std::move(first)),
        b(std::move(second)),
        idle(strand),
        waitA(strand),
        waitB(strand),
        bucket(rate),
        onEnd(std::move(ended)) {}
  // Runs when the last of the link's coroutines lets go of the pipe. onEnd locks the forwarder's
  // mutex, so the last reference must not be dropped while that mutex is held.
  ~pipe() { onEnd(); }

  // Closing the sockets and cancelling the timers wakes whatever the three coroutines wait for, so
  // each of them ends. Whichever ends the link first does the work, and later calls return at
  // once.
  void Close() {
    if (closed) return;
    closed = true;
    std::error_code ignored;
    a.close(ignored);
    b.close(ignored);
    idle.cancel();
    waitA.cancel();
    waitB.cancel();
  }

  asio::ip::tcp::socket a, b;
  // One wait timer for each direction: setting a new expiry on a shared one would cancel the other
  // direction's wait.
  asio::steady_timer idle, waitA, waitB;
  rateBucket bucket;
  Clock::time_point moved = Clock::now();
  bool closed = false;
  std::function<void()> onEnd;
};

// Copies what arrives on `from` to `to`, as fast as both rate limits allow;
// ends the link when either side ends.
asio::awaitable<void> copy(std::shared_ptr<pipe> p, asio::ip::tcp::socket& from, asio::ip::tcp::socket& to,
                           asio::steady_timer& wait, rateBucket& total) {
  std::vector<char> buffer(FORWARD_READ_BYTES);
  while (!p->closed) {
    // The next read starts only after the last write has finished, so a slow receiver holds back
    // the sender and one buffer per direction is enough.
    auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer), asTuple);
    if (readError || p->closed) break;
    const auto now = Clock::now();
    p->moved = now;
    // Both buckets are charged for the bytes, and the longer delay counts: 20 ms from the link and
    // 50 ms from the total wait 50 ms.
    auto delay = std::max(p->bucket.Take(n, now), total.Take(n, now));
    if (delay > Clock::duration::zero()) {
      wait.expires_after(delay);
      co_await wait.async_wait(asTuple);
      // The link may have been closed during the wait, and then nothing more is to be written.
      if (p->closed) break;
    }
    auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), asTuple);
    if (writeError) break;
    p->moved = Clock::now();
  }
  p->Close();
}

// Closes the link once nothing moved on it for `limit`.
asio::awaitable<void> watchIdle(std::shared_ptr<pipe> p, Clock::duration limit) {
  while (!p->closed) {
    // The timer is not touched when bytes move. With a limit of 120 s and the last move at 100 s
    // it fires at 220 s; if bytes moved at 200 s meanwhile, the loop sets it again for 320 s.
    p->idle.expires_at(p->moved + limit);
    co_await p->idle.async_wait(asTuple);
    if (p->closed) break;
    if (Clock::now() - p->moved >= limit) {
      log::Debug("closing a forwarded link idle for {} s",
                 std::chrono::duration_cast<std::chrono::seconds>(limit).count());
      p->Close();
    }
  }
}

}  // namespace

forwarder::forwarder(forwardLimits limits) : limits_(limits), total_(limits.totalRate) {}

// The task is made here, and the lambda that hands it over keeps the
// forwarder alive while it runs.
void forwarder::spawn(asio::awaitable<void> task) {
  runtime::Spawn([self = shared_from_this(), task = std::move(task)]() mutable { return std::move(task); });
}

std::optional<forwardBook::tokens> forwarder::Ask(const std::string& room, const std::string& asker,
                                                  const std::string& target) {
  std::lock_guard lock(mu_);
  // Guards the unsigned subtraction. With a limit of 32 and 30 links active, 2 are free for the
  // pairs the book holds.
  const std::size_t free = limits_.links > active_ ? limits_.links - active_ : 0;
  return book_.Ask(room, asker, target, Clock::now(), free);
}

bool forwarder::Open(const std::shared_ptr<comm::Comm>& conn, std::string_view first) {
  auto message = DecodeForward(first);
  if (!message || !*message || (*message)->token.empty()) return false;
  spawn(take(conn, (*message)->token));
  return true;
}

asio::awaitable<void> forwarder::take(std::shared_ptr<comm::Comm> conn, std::string token) {
  const std::string from = conn->Connection();
  auto socket = co_await conn->Release();
  if (!socket) co_return;
  std::unique_ptr<asio::ip::tcp::socket> other;
  std::optional<forwardBook::opened> opened;
  {
    std::lock_guard lock(mu_);
    // Redeeming the token and parking or fetching the socket happen under one lock, so the second
    // connection cannot slip in before the first is parked.
    opened = book_.Use(token, Clock::now());
    if (opened && !opened->first) {
      auto found = waiting_.find(opened->pair);
      if (found != waiting_.end()) {
        other = std::move(found->second);
        waiting_.erase(found);
        // Use has just taken the pair out of the book, so it is counted as active under the same
        // lock and its slot never looks free in between.
        ++active_;
      }
    }
    if (opened && opened->first)
      waiting_.emplace(opened->pair, std::make_unique<asio::ip::tcp::socket>(std::move(*socket)));
  }
  if (!opened || (!opened->first && !other)) {
    log::Debug("closing a forwarding connection from {}: its token opens nothing", from);
    std::error_code ignored;
    socket->close(ignored);
    co_return;
  }
  if (opened->first) {
    log::Debug("holding a forwarding connection from {} until the other member's comes", from);
    spawn(expireHalf(opened->pair, opened->until));
    co_return;
  }
  log::Debug("forwarding a link between {} and {}", remoteText(*other), from);
  start(std::move(*other), std::move(*socket));
}

asio::awaitable<void> forwarder::expireHalf(std::uint64_t pair, forwardBook::Clock::time_point until) {
  co_await runtime::SleepUntil(until);
  std::unique_ptr<asio::ip::tcp::socket> alone;
  {
    std::lock_guard lock(mu_);
    auto found = waiting_.find(pair);
    // The other member's connection came and took the socket, so there is nothing to close.
    if (found == waiting_.end()) co_return;
    alone = std::move(found->second);
    waiting_.erase(found);
  }
  log::Debug("closing a forwarding connection from {}: the other member did not come", remoteText(*alone));
  std::error_code ignored;
  alone->close(ignored);
}

void forwarder::start(asio::ip::tcp::socket a, asio::ip::tcp::socket b) {
  auto strand = runtime::NewStrand(a.get_executor());
  auto p = std::make_shared<pipe>(std::move(a), std::move(b), strand, limits_.linkRate,
                                  [self = shared_from_this()] {
                                    // The captured pointer keeps the forwarder, and with it
                                    // total_, alive as long as the pipe.
                                    std::lock_guard lock(self->mu_);
                                    --self->active_;
                                  });
  runtime::Spawn(strand, copy(p, p->a, p->b, p->waitA, total_));
  runtime::Spawn(strand, copy(p, p->b, p->a, p->waitB, total_));
  runtime::Spawn(strand, watchIdle(p, limits_.idle));
}

}  // namespace nubix::tcp
