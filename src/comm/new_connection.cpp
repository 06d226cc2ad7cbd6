// NewConnection: a framed connection to an address, dialed within a time limit.

#include "comm/comm.h"
#include "comm/dial.h"
#include "log/log.h"
#include "runtime/duration_text.h"

namespace nubix::comm {

asio::awaitable<Result<std::shared_ptr<Comm>>> NewConnection(
    std::string address, std::optional<std::chrono::milliseconds> timelimit, DialOptions options) {
  std::chrono::milliseconds limit = timelimit.value_or(DEFAULT_DIAL_LIMIT);
  log::Debug("dialing to {} with timelimit {}", address, runtime::DurationText(limit));
  auto socket = co_await Dial(address, limit, options);
  if (!socket) {
    Error err = Error::Wrap("comm.NewConnection failed: ", std::move(socket.error()));
    log::Debug("{}", err);
    co_return Fail(std::move(err));
  }
  auto c = Comm::New(std::move(*socket));
  log::Debug("connected to '{}'", address);
  co_return c;
}

}  // namespace nubix::comm
