#include "tcp/server.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "comm/accept.h"
#include "comm/address.h"
#include "comm/dial.h"
#include "comm/keepalive.h"
#include "comm/listen.h"
#include "log/log.h"
#include "runtime/spawn.h"
#include "tcp/server_state.h"

namespace nubix::tcp {

using namespace std::chrono_literals;

// Compared letter for letter, so "Debug" is refused while "debug" is accepted.
const std::vector<std::string> availableLogLevels = {"info", "error", "warn", "debug", "trace"};

namespace {

constexpr auto SELF_CHECK_LIMIT = 100ms;

// Lets the relay hold as many members as the system allows.
void raiseOpenFileLimit() {
  rlimit limit{};
  // A process may raise its soft limit up to the hard one without privileges: 1024 with a hard
  // limit of 4096 becomes 4096. If either call fails, the old limit stays and startup goes on.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

bool containsSlice(const std::vector<std::string>& s, const std::string& e) {
  return std::find(s.begin(), s.end(), e) != s.end();
}

serverOptsFunc WithLogLevel(std::string level) {
  // The level is checked when the option is applied, not here, so the function keeps its own copy
  // of the text.
  return [level = std::move(level)](server& s) -> Result<void> {
    if (!containsSlice(availableLogLevels, level))
      return Fail(fmt::format("invalid log level specified: {}", level));
    s.debugLevel = level;
    return {};
  };
}

serverOptsFunc WithRoomJoinsPerAddress(std::string count) {
  return [count = std::move(count)](server& s) -> Result<void> {
    std::size_t n = 0;
    const char* end = count.data() + count.size();
    auto [stopped, ec] = std::from_chars(count.data(), end, n);
    if (count.empty() || ec != std::errc() || stopped != end || n < 1 || n > MAX_ROOM_MEMBERS)
      return Fail(fmt::format("invalid {} \"{}\": must be a number from 1 to {}", ROOM_JOINS_PER_ADDRESS_ENV,
                              count, MAX_ROOM_MEMBERS));
    s.joinsPerAddress = n;
    return {};
  };
}

serverOptsFunc WithForwarding(forwardLimits limits) {
  return [limits](server& s) -> Result<void> {
    if (s.reachExtension) s.forwarding = std::make_shared<forwarder>(limits);
    return {};
  };
}

Result<void> Run(const std::string& debugLevel, const std::string& host, const std::string& port) {
  std::vector<serverOptsFunc> opts{WithLogLevel(debugLevel)};
  if (const char* count = std::getenv(ROOM_JOINS_PER_ADDRESS_ENV); count != nullptr && *count != '\0')
    opts.push_back(WithRoomJoinsPerAddress(count));
  auto forwarding = ForwardLimitsFrom([](const char* name) -> const char* { return std::getenv(name); });
  if (!forwarding) return Fail(forwarding.error());
  if (*forwarding) opts.push_back(WithForwarding(**forwarding));
  return RunWithOptionsAsync(host, port, opts);
}

Result<void> RunWithOptionsAsync(const std::string& host, const std::string& port,
                                 const std::vector<serverOptsFunc>& opts) {
  auto s = std::make_shared<server>();
  s->host = host;
  s->port = port;
  // Options run in the given order and the first failure ends the run before anything listens.
  // They must precede start, which reads the log level, host and port.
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
  // An acceptor must not be used from two threads at once, so the close is posted to its executor.
  // The captured pointer keeps the acceptor alive until then.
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
  // The unnamed parameter lives in this coroutine's frame, so the server outlasts the task, which
  // itself holds only a plain this pointer.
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
  if (!comm::ParsePort(port))
    co_return Fail(fmt::format("invalid port \"{}\": must be a number from 0 to 65535", port));
  std::string address = comm::JoinHostPort(host, port);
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
    // Given a host, the relay listens on that address only.
    address = comm::JoinHostPort(ip.to_string(), port);
  }
  log::Info("starting TCP server on {}", address);
  if (forwarding) log::Info("{}", ForwardLimitsText(forwarding->Limits()));

  auto listener = comm::Listen(executor, network, address);
  if (!listener)
    co_return Fail(Error::Wrap(fmt::format("error listening on {}: ", address), listener.error()));
  stopper.setServer(*listener);
  spawnTask(&server::selfCheck, address, runtime::Executor());

  Error ended = co_await comm::AcceptLoop(**listener, [this](asio::ip::tcp::socket connection) {
    asio::error_code remoteError;
    auto remote = connection.remote_endpoint(remoteError);
    log::Debug("client {} connected", remoteError ? std::string("?") : comm::EndpointText(remote));
    comm::KeepAlive(connection);  // a member that vanished leaves within about a minute
    auto near = connection.get_executor();
    spawnTask(&server::handleConnection, std::move(connection), near);
  });
  asio::error_code ignored;
  (*listener)->close(ignored);
  co_return Fail(Error::Wrap("problem accepting connection: ", std::move(ended)));
}

asio::awaitable<void> server::selfCheck(std::string address) {
  auto conn = co_await comm::Dial(address, SELF_CHECK_LIMIT);
  if (!conn) {
    log::Error("started TCP server on {} : {}", address, conn.error());
    // This only writes a trace line, so the relay keeps accepting after a failed check.
    stopper.Cancel();
    co_return;
  }
  log::Debug("started TCP server on {}", address);
  asio::error_code ignored;
  conn->close(ignored);
}

}  // namespace nubix::tcp
