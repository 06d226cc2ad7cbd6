#include "comm/listen.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>

#include "comm/address.h"
#include "comm/platform_message.h"

namespace nubix::comm {
namespace {

using asio::ip::tcp;

Result<void> bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& at, bool v6only, bool sharedPort) {
  asio::error_code ec;
  acceptor.open(at.protocol(), ec);
  if (ec) return Fail(fmt::format("socket: {}", PlatformMessage(ec)));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (sharedPort) {
    const int on = 1;
    setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  }
  if (at.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(v6only), ec);
  acceptor.bind(at, ec);
  if (ec) return Fail(fmt::format("bind: {}", PlatformMessage(ec)));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(fmt::format("listen: {}", PlatformMessage(ec)));
  return {};
}

}  // namespace

Result<std::shared_ptr<tcp::acceptor>> Listen(const asio::any_io_executor& executor, std::string_view network,
                                              const std::string& address, bool sharedPort) {
  auto fail = [&](const Error& cause) {
    return Fail(Error::Wrap(fmt::format("listen {} {}: ", network, address), cause));
  };
  auto hp = SplitHostPort(address);
  if (!hp) return fail(hp.error());
  auto parsed = ParsePort(hp->port);
  if (!parsed) return fail(Error("invalid port"));
  std::uint16_t port = *parsed;

  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  Result<void> listening;
  if (hp->host.empty()) {
    if (network != "tcp4")
      listening = bindAndListen(*acceptor, {tcp::v6(), port}, network == "tcp6", sharedPort);
    if (network == "tcp4" || (!listening && network == "tcp")) {
      acceptor->close();
      listening = bindAndListen(*acceptor, {tcp::v4(), port}, false, sharedPort);
    }
  } else {
    asio::error_code ec;
    auto ip = asio::ip::make_address(hp->host, ec);
    if (ec) return fail(Error("invalid IP address"));
    listening = bindAndListen(*acceptor, {ip, port}, true, sharedPort);
  }
  if (!listening) return fail(listening.error());
  return acceptor;
}

asio::awaitable<Result<asio::ip::address>> ResolveHost(std::string host) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] =
      co_await resolver.async_resolve(host, "", asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return Fail(fmt::format("lookup {}: {}", host, PlatformMessage(ec)));
  std::optional<asio::ip::address> chosen;
  for (const auto& r : results) {
    auto ip = r.endpoint().address();
    // The first IPv4 result wins at once; an IPv6 one is returned only after the whole list has
    // shown no IPv4.
    if (ip.is_v4()) co_return ip;
    if (!chosen) chosen = ip;
  }
  if (!chosen) co_return Fail(fmt::format("lookup {}: no such host", host));
  co_return *chosen;
}

}  // namespace nubix::comm
