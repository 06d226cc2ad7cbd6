#pragma once
// The accept loop shared by every listener, with one rule for which failed
// accepts pass:
//   - the connection being taken failed (ECONNABORTED, EPROTO, ENETDOWN,
//     ENETUNREACH, EHOSTUNREACH, EHOSTDOWN, ENONET, ENOPROTOOPT, EOPNOTSUPP,
//     EPERM, EINTR): the next one may be fine, so accept again at once;
//   - the system is out of file handles or memory for a moment (EMFILE,
//     ENFILE, ENOBUFS, ENOMEM): accept again after ACCEPT_RETRY;
//   - anything else, a closed listener (operation_aborted, EBADF) included,
//     ends the loop.
// Ending on a passing failure would let one burst of connections shut a
// listener off for good.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <system_error>

#include "error/error.h"

namespace nubix::comm {

inline constexpr std::chrono::milliseconds ACCEPT_RETRY{50};

enum class AcceptFailure {
  connection,  // only that connection failed: accept again at once
  resources,   // out of handles or memory: accept again after ACCEPT_RETRY
  fatal,       // the loop ends
};

AcceptFailure ClassifyAcceptError(const std::error_code& ec);

// The error of an accept that failed for good: ErrorKind::closed for a closed
// listener.
Error AcceptError(const std::error_code& ec);

// Accepts on `listener` until accepting fails for good, and hands each
// connection to `onAccepted` (each lands on a pool thread in turn,
// runtime::Executor()). A passing failure is logged at debug level as
// "accepting connection: <the platform's message>". Returns the error that
// ended the loop: "use of closed network connection" (ErrorKind::closed) once
// the listener is closed, else "accept: <the platform's message>". An acceptor
// is not safe for concurrent use: run the loop on the strand from which the
// listener is closed.
asio::awaitable<Error> AcceptLoop(asio::ip::tcp::acceptor& listener,
                                  std::function<void(asio::ip::tcp::socket)> onAccepted);

}  // namespace nubix::comm
