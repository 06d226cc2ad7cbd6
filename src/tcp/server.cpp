#include "tcp/server.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "comm/address.h"
#include "comm/dial.h"
#include "comm/listen.h"
#include "log/log.h"
#include "runtime/spawn.h"
#include "tcp/server_state.h"

namespace nubix::tcp {

using namespace std::chrono_literals;

const std::vector<std::string> availableLogLevels = {"info", "error", "warn", "debug", "trace"};

namespace {

constexpr auto SELF_CHECK_LIMIT = 100ms;
constexpr auto ACCEPT_RETRY = 50ms;

std::string joinHostPort(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

// Lets the relay hold as many members as the system allows.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Accept failures that pass: out of file handles or memory for a moment, or a
// connection that was reset before it was taken.
bool transient(const std::error_code& ec) {
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system ||
         ec == std::errc::no_buffer_space || ec == std::errc::not_enough_memory ||
         ec == std::errc::connection_aborted;
}

}  // namespace

bool containsSlice(const std::vector<std::string>& s, const std::string& e) {
  return std::find(s.begin(), s.end(), e) != s.end();
}

serverOptsFunc WithLogLevel(std::string level) {
  return [level = std::move(level)](server& s) -> Result<void> {
    if (!containsSlice(availableLogLevels, level))
      return Fail(fmt::format("invalid log level specified: {}", level));
    s.debugLevel = level;
    return {};
  };
}

Result<void> Run(const std::string& debugLevel, const std::string& host, const std::string& port) {
  return RunWithOptionsAsync(host, port, {WithLogLevel(debugLevel)});
}

Result<void> RunWithOptionsAsync(const std::string& host, const std::string& port,
                                 const std::vector<serverOptsFunc>& opts) {
  auto s = std::make_shared<server>();
  s->host = host;
  s->port = port;
  for (const auto& opt : opts) {
    if (auto applied = opt(*s); !applied)
      return Fail(Error::Wrap("could not apply optional configurations: ", applied.error()));
  }
  raiseOpenFileLimit();
  return runtime::BlockOn(s->start());
}

void stop::Cancel() const { log::Trace("tcp Cancel"); }

Result<void> Ignore(Result<void> err) {
  if (err) return err;
  const Error& e = err.error();
  if (e.Is(ErrorKind::canceled) || e.Is(ErrorKind::closed) || e.Is(ErrorKind::timeout)) {
    log::Trace("ignored: {}", e);
    return {};
  }
  return err;
}

asio::awaitable<Result<void>> server::start() {
  log::SetLevel(debugLevel);
  {
    std::lock_guard lock(rooms.Mutex);
    rooms.rooms.clear();
  }
  auto result = Ignore(co_await run());
  if (!result) log::Error("{}", result.error());
  stopper.Cancel();
  co_return result;
}

asio::awaitable<Result<void>> server::run() {
  auto executor = co_await asio::this_coro::executor;
  std::string address = joinHostPort(host, port);
  std::string network = "tcp";
  if (!host.empty()) {
    asio::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) {
      auto resolved = co_await comm::ResolveHost(host);
      if (!resolved) co_return Fail(resolved.error());
      ip = *resolved;
    }
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
      ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    address = joinHostPort(ip.to_string(), port);
    network = ip.is_v4() ? "tcp4" : "tcp6";
  }
  if (auto loopback = address.find("127.0.0.1"); loopback != std::string::npos)
    address.replace(loopback, 9, "0.0.0.0");
  log::Info("starting TCP server on {}", address);

  auto listener = comm::Listen(executor, network, address);
  if (!listener)
    co_return Fail(Error::Wrap(fmt::format("error listening on {}: ", address), listener.error()));
  runtime::Spawn(selfCheck(address));

  asio::steady_timer pause(executor);
  for (;;) {
    auto [ec, connection] = co_await (*listener)->async_accept(
        runtime::Executor(), asio::experimental::as_tuple(asio::use_awaitable));
    if (ec && transient(ec)) {
      log::Debug("accepting connection: {}", ec.message());
      pause.expires_after(ACCEPT_RETRY);
      co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      continue;
    }
    if (ec) {
      (*listener)->close();
      co_return Fail(Error::Wrap("problem accepting connection: ", comm::AcceptError(ec)));
    }
    asio::error_code remoteError;
    auto remote = connection.remote_endpoint(remoteError);
    log::Debug("client {} connected", remoteError ? std::string("?") : comm::EndpointText(remote));
    auto near = connection.get_executor();
    runtime::Spawn(runtime::NewStrand(near), handleConnection(std::move(connection)));
  }
}

asio::awaitable<void> server::selfCheck(std::string address) {
  auto conn = co_await comm::Dial(address, SELF_CHECK_LIMIT);
  if (!conn) {
    log::Error("started TCP server on {} : {}", address, conn.error());
    stopper.Cancel();
    co_return;
  }
  log::Debug("started TCP server on {}", address);
  conn->close();
}

}  // namespace nubix::tcp
