#include "comm/accept.h"

#include <fmt/format.h>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

#include "comm/platform_message.h"
#include "log/log.h"
#include "runtime/pool.h"

namespace nubix::comm {

Error AcceptError(const std::error_code& ec) {
  // Closing the listener aborts a pending accept, while an accept started afterwards finds a bad
  // descriptor; both mean closed.
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
    return Error("use of closed network connection", ErrorKind::closed);
  return Error(fmt::format("accept: {}", PlatformMessage(ec)));
}

// Asio reports a failed accept in its own system category, whose codes do
// not compare equal to std::errc conditions: the errno value is what counts.
AcceptFailure ClassifyAcceptError(const std::error_code& ec) {
  if (ec.category() != asio::system_category() && ec.category() != std::system_category())
    return AcceptFailure::fatal;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::resources;
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
    case EPERM:
    case EINTR:
      return AcceptFailure::connection;
    default:
      return AcceptFailure::fatal;
  }
}

asio::awaitable<Error> AcceptLoop(asio::ip::tcp::acceptor& listener,
                                  std::function<void(asio::ip::tcp::socket)> onAccepted) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    asio::ip::tcp::socket connection(runtime::Executor());
    auto [ec] = co_await listener.async_accept(connection, asio::experimental::as_tuple(asio::use_awaitable));
    if (!ec) {
      // Runs inline: the next accept starts only after the callback returns.
      onAccepted(std::move(connection));
      continue;
    }
    AcceptFailure failure = ClassifyAcceptError(ec);
    if (failure == AcceptFailure::fatal) co_return AcceptError(ec);
    // The listener may have been closed while this passing failure was on its way; leave now
    // instead of logging and pausing first.
    if (!listener.is_open()) co_return AcceptError(asio::error::bad_descriptor);
    log::Debug("accepting connection: {}", ec.message());
    if (failure == AcceptFailure::resources) {
      pause.expires_after(ACCEPT_RETRY);
      // The outcome of the wait is ignored, because a listener closed meanwhile makes the next
      // accept fail for good.
      co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
  }
}

}  // namespace nubix::comm
