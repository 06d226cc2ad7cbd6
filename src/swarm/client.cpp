#include "swarm/client.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "comm/comm.h"
#include "comm/dial.h"
#include "log/log.h"
#include "runtime/runtime.h"
#include "swarm/client_state.h"
#include "swarm/handshake.h"
#include "tcp/room_client.h"
#include "utils/local_ip.h"
#include "utils/random.h"
#include "utils/sha256.h"

namespace nubix::swarm {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto DIAL_LIMIT = 5s;
constexpr auto ROUND = 500ms;
}  // namespace

Result<void> Run(const Options& opts) {
  auto c = std::make_shared<client>(opts, randomID());
  for (const auto& path : opts.Files) {
    if (auto seeded = c->addSeedFile(path); !seeded) return seeded;
  }
  return runtime::BlockOn(c->run());
}

std::string randomID() {
  std::uint8_t bytes[8];
  utils::RandomBytes(bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (std::uint8_t b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

client::client(Options opts, std::string selfID) : opts_(std::move(opts)), selfID_(std::move(selfID)) {}

asio::awaitable<Result<void>> client::run() {
  auto executor = co_await asio::this_coro::executor;
  auto listener = std::make_shared<asio::ip::tcp::acceptor>(executor);
  auto advertised = startListener(*listener);
  if (!advertised) co_return Fail(Error::Wrap("could not open a listener for peers: ", advertised.error()));
  runtime::Spawn(acceptLoop(listener));

  auto joined = co_await tcp::JoinRoom(opts_.RelayAddress, utils::SHA256(opts_.Code), {selfID_, *advertised});
  if (!joined) {
    listener->close();
    co_return Fail(Error::Wrap("could not join room: ", joined.error()));
  }
  auto& [relay, members] = *joined;

  Result<void> result;
  asio::steady_timer timer(executor);
  for (;;) {
    timer.expires_after(ROUND);
    auto next = co_await (members->Take() || timer.async_wait(asio::use_awaitable));
    if (next.index() == 0) {
      auto list = std::get<0>(std::move(next));
      if (!list) {
        result = Fail("lost connection to relay");
        break;
      }
      for (const auto& member : *list) {
        if (member.ID == selfID_ || member.Addr.empty()) continue;
        {
          std::lock_guard lock(dialedMu_);
          if (!dialed_.insert(member.ID).second) continue;
        }
        {
          std::lock_guard lock(mu_);
          ++connecting_;
        }
        runtime::Spawn(dialPeer(member));
      }
    } else if (opts_.OneTime && allKnownFilesComplete() && settled()) {
      break;
    }
  }
  relay->Close();
  listener->close();
  co_return result;
}

Result<std::string> client::startListener(asio::ip::tcp::acceptor& listener) {
  asio::error_code ec;
  // One socket for both families where the system allows it, else IPv4 alone.
  listener.open(asio::ip::tcp::v6(), ec);
  if (!ec) listener.set_option(asio::ip::v6_only(false), ec);
  if (!ec) listener.bind({asio::ip::tcp::v6(), 0}, ec);
  if (ec) {
    listener.close();
    ec = {};
    listener.open(asio::ip::tcp::v4(), ec);
    if (!ec) listener.bind({asio::ip::tcp::v4(), 0}, ec);
  }
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Error(ec.message()));
  std::string port = std::to_string(listener.local_endpoint().port());
  std::string ip = utils::LocalIP();
  if (ip.find(':') != std::string::npos) return "[" + ip + "]:" + port;
  return ip + ":" + port;
}

asio::awaitable<void> client::acceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> listener) {
  for (;;) {
    auto [ec, socket] = co_await listener->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    runtime::Spawn(serveAccepted(std::move(socket)));
  }
}

asio::awaitable<void> client::serveAccepted(asio::ip::tcp::socket socket) {
  auto conn = comm::Comm::New(std::move(socket));
  auto key = co_await handshake(*conn, opts_.Code, false);
  if (!key) {
    log::Debug("peer handshake failed: {}", key.error());
    conn->Close();
    co_return;
  }
  co_await handlePeerLink(newPeerLink(conn, std::move(*key)), false);
}

asio::awaitable<void> client::dialPeer(tcp::PeerInfo member) {
  auto done = [this] {
    std::lock_guard lock(mu_);
    --connecting_;
  };
  auto socket = co_await comm::Dial(member.Addr, DIAL_LIMIT);
  if (!socket) {
    log::Debug("could not dial peer {} at {}: {}", member.ID, member.Addr, socket.error());
    done();
    co_return;
  }
  auto conn = comm::Comm::New(std::move(*socket));
  auto key = co_await handshake(*conn, opts_.Code, true);
  if (!key) {
    log::Debug("handshake with peer {} failed: {}", member.ID, key.error());
    conn->Close();
    done();
    co_return;
  }
  co_await handlePeerLink(newPeerLink(conn, std::move(*key)), true);
}

// Whether nothing is still on its way that could add files to know: every
// dialled member reached or given up, every link's manifest handled, every
// file opened and every completed file checked.
bool client::settled() {
  std::lock_guard lock(mu_);
  if (connecting_ > 0 || verifying_ > 0 || !opening_.empty()) return false;
  for (const auto& link : links_) {
    if (!link->manifestReceived) return false;
  }
  return true;
}

peerLink::peerLink(std::shared_ptr<comm::Comm> c, std::string k)
    : conn(std::move(c)),
      key(std::move(k)),
      remote(conn->Connection()),
      requests(runtime::Context().get_executor(), MAX_QUEUED_REQUESTS) {}

std::shared_ptr<peerLink> newPeerLink(std::shared_ptr<comm::Comm> conn, std::string key) {
  return std::make_shared<peerLink>(std::move(conn), std::move(key));
}

}  // namespace nubix::swarm
