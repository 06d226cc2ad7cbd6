#include "tcp/server.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "comm/accept.h"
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

// A port is decimal digits naming 0 to 65535 (0: one the system chooses).
Result<void> checkPort(const std::string& port) {
  unsigned value = 0;
  const char* end = port.data() + port.size();
  auto [stopped, ec] = std::from_chars(port.data(), end, value);
  if (port.empty() || ec != std::errc() || stopped != end || value > 65535)
    return Fail(fmt::format("invalid port \"{}\": must be a number from 0 to 65535", port));
  return {};
}

// Lets the relay hold as many members as the system allows.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Accept failures that pass once the system has handles or memory again.
bool outOfResources(const std::error_code& ec) {
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system ||
         ec == std::errc::no_buffer_space || ec == std::errc::not_enough_memory;
}

// Accept failures that concern only the connection being taken (it was reset
// or its network failed before it was taken): the next one may be fine.
bool connectionFailed(const std::error_code& ec) {
  if (ec.category() == std::system_category() && (ec.value() == EHOSTDOWN || ec.value() == ENONET))
    return true;
  return ec == std::errc::connection_aborted || ec == std::errc::protocol_error ||
         ec == std::errc::network_down || ec == std::errc::network_unreachable ||
         ec == std::errc::host_unreachable || ec == std::errc::no_protocol_option ||
         ec == std::errc::operation_not_supported || ec == std::errc::operation_not_permitted ||
         ec == std::errc::interrupted;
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

void stop::setServer(std::shared_ptr<asio::ip::tcp::acceptor> listener) {
  std::lock_guard lock(mu_);
  server_ = std::move(listener);
}

void stop::closeServer() {
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
  {
    std::lock_guard lock(mu_);
    listener = server_;
  }
  if (!listener) return;
  asio::post(listener->get_executor(), [listener] {
    asio::error_code ignored;
    listener->close(ignored);
  });
}

Result<void> Ignore(Result<void> err) {
  if (err) return err;
  const Error& e = err.error();
  if (e.Is(ErrorKind::canceled) || e.Is(ErrorKind::closed) || e.Is(ErrorKind::timeout)) {
    log::Trace("ignored: {}", e);
    return {};
  }
  return err;
}

// The task holds the server: connection tasks may outlive the accept loop.
namespace {
// Runs `task` and keeps the server alive until it ends.
asio::awaitable<void> keepingAlive(std::shared_ptr<server>, asio::awaitable<void> task) {
  co_await std::move(task);
}
}  // namespace

template <class Arg>
void server::spawnTask(asio::awaitable<void> (server::*task)(Arg), Arg arg,
                       const asio::any_io_executor& near) {
  auto self = shared_from_this();
  runtime::Spawn(runtime::NewStrand(near), keepingAlive(self, (this->*task)(std::move(arg))));
}

asio::awaitable<Result<void>> server::start() {
  auto self = shared_from_this();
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
  if (auto valid = checkPort(port); !valid) co_return valid;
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
    network = ip.is_v4() ? "tcp4" : "tcp6";
    // Told to listen on the IPv4 loopback address, the relay listens on every
    // IPv4 interface. Only that exact address: 127.0.0.10 stays as it is.
    if (ip.is_v4() && ip.to_v4() == asio::ip::address_v4::loopback()) ip = asio::ip::address_v4::any();
    address = joinHostPort(ip.to_string(), port);
  }
  log::Info("starting TCP server on {}", address);

  auto listener = comm::Listen(executor, network, address);
  if (!listener)
    co_return Fail(Error::Wrap(fmt::format("error listening on {}: ", address), listener.error()));
  stopper.setServer(*listener);
  spawnTask(&server::selfCheck, address, runtime::Executor());

  asio::steady_timer pause(executor);
  for (;;) {
    // Each connection lands on a pool thread of its own choosing.
    asio::ip::tcp::socket connection(runtime::Executor());
    auto [ec] =
        co_await (*listener)->async_accept(connection, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec && (outOfResources(ec) || connectionFailed(ec))) {
      log::Debug("accepting connection: {}", ec.message());
      if (outOfResources(ec)) {
        pause.expires_after(ACCEPT_RETRY);
        co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      }
      continue;
    }
    if (ec) {
      asio::error_code ignored;
      (*listener)->close(ignored);
      co_return Fail(Error::Wrap("problem accepting connection: ", comm::AcceptError(ec)));
    }
    asio::error_code remoteError;
    auto remote = connection.remote_endpoint(remoteError);
    log::Debug("client {} connected", remoteError ? std::string("?") : comm::EndpointText(remote));
    auto near = connection.get_executor();
    spawnTask(&server::handleConnection, std::move(connection), near);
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
  asio::error_code ignored;
  conn->close(ignored);
}

}  // namespace nubix::tcp
