/*
 * Sends one body under a watchdog that closes the connection at the limit; a failed send is only
 * logged.
 */
#include "tcp/relay_send.h"

#include "comm/watchdog.h"
#include "log/log.h"

namespace nubix::tcp {

// Taken by value, so the connection and body live in the coroutine while it is suspended.
asio::awaitable<void> SendWithin(std::shared_ptr<comm::Comm> conn, std::string body,
                                 std::chrono::steady_clock::duration limit) {
  auto watchdog = comm::CloseAfter(conn, limit);
  auto sent = co_await conn->Send(body);
  watchdog.Cancel();
  if (!sent) log::Debug("{}", sent.error());
}

}  // namespace nubix::tcp
