#include "comm/listen.h"

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <charconv>
#include <optional>

#include "comm/address.h"

namespace nubix::comm {
namespace {

using asio::ip::tcp;

std::string lowered(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<void> bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& at, bool v6only) {
  asio::error_code ec;
  acceptor.open(at.protocol(), ec);
  if (ec) return Fail(fmt::format("socket: {}", lowered(ec.message())));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (at.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(v6only), ec);
  acceptor.bind(at, ec);
  if (ec) return Fail(fmt::format("bind: {}", lowered(ec.message())));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(fmt::format("listen: {}", lowered(ec.message())));
  return {};
}

}  // namespace

Result<std::shared_ptr<tcp::acceptor>> Listen(const asio::any_io_executor& executor, std::string_view network,
                                              const std::string& address) {
  auto fail = [&](const Error& cause) {
    return Fail(Error::Wrap(fmt::format("listen {} {}: ", network, address), cause));
  };
  auto hp = SplitHostPort(address);
  if (!hp) return fail(hp.error());
  std::uint16_t port = 0;
  auto [end, perr] = std::from_chars(hp->port.data(), hp->port.data() + hp->port.size(), port);
  if (perr != std::errc() || end != hp->port.data() + hp->port.size()) return fail(Error("invalid port"));

  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  Result<void> listening;
  if (hp->host.empty()) {
    if (network != "tcp4") listening = bindAndListen(*acceptor, {tcp::v6(), port}, network == "tcp6");
    if (network == "tcp4" || (!listening && network == "tcp")) {
      acceptor->close();
      listening = bindAndListen(*acceptor, {tcp::v4(), port}, false);
    }
  } else {
    asio::error_code ec;
    auto ip = asio::ip::make_address(hp->host, ec);
    if (ec) return fail(Error("invalid IP address"));
    listening = bindAndListen(*acceptor, {ip, port}, true);
  }
  if (!listening) return fail(listening.error());
  return acceptor;
}

asio::awaitable<Result<asio::ip::address>> ResolveHost(std::string host) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] =
      co_await resolver.async_resolve(host, "", asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return Fail(fmt::format("lookup {}: {}", host, lowered(ec.message())));
  std::optional<asio::ip::address> chosen;
  for (const auto& r : results) {
    auto ip = r.endpoint().address();
    if (ip.is_v4()) co_return ip;
    if (!chosen) chosen = ip;
  }
  if (!chosen) co_return Fail(fmt::format("lookup {}: no such host", host));
  co_return *chosen;
}

Error AcceptError(const std::error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
    return Error("use of closed network connection", ErrorKind::closed);
  return Error(fmt::format("accept: {}", lowered(ec.message())));
}

}  // namespace nubix::comm
