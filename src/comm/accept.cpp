/*
 * Takes connections from a listening socket and sorts failed accepts into those to retry and those
 * that end the loop. AcceptLoop asks ClassifyAcceptError about each error, and turns the one that
 * ends it into the caller's result with AcceptError.
 */
#include "comm/accept.h"

#include <fmt/format.h>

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

AcceptFailure ClassifyAcceptError(const std::error_code& ec) {
  if (ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system ||
      ec == std::errc::no_buffer_space || ec == std::errc::not_enough_memory)
    return AcceptFailure::resources;
  // These two have no std::errc constant, so the raw number is compared, and only within the
  // system category, where it has this meaning.
  if (ec.category() == std::system_category() && (ec.value() == EHOSTDOWN || ec.value() == ENONET))
    return AcceptFailure::connection;
  if (ec == std::errc::connection_aborted || ec == std::errc::protocol_error ||
      ec == std::errc::network_down || ec == std::errc::network_unreachable ||
      ec == std::errc::host_unreachable || ec == std::errc::no_protocol_option ||
      ec == std::errc::operation_not_supported || ec == std::errc::operation_not_permitted ||
      ec == std::errc::interrupted)
    return AcceptFailure::connection;
  return AcceptFailure::fatal;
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
