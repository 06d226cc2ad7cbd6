#include "swarm/client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <variant>

#include "comm/comm.h"
#include "comm/dial.h"
#include "comm/listen.h"
#include "log/log.h"
#include "runtime/mailbox.h"
#include "runtime/sleep.h"
#include "runtime/spawn.h"
#include "swarm/client_state.h"
#include "swarm/handshake.h"
#include "swarm/limits.h"
#include "swarm/watchdog.h"
#include "tcp/room_client.h"
#include "utils/local_ip.h"
#include "utils/random.h"
#include "utils/sha256.h"

namespace nubix::swarm {

using namespace std::chrono_literals;

namespace {
constexpr auto DIAL_LIMIT = 5s;
constexpr auto ROUND = 500ms;
constexpr auto ACCEPT_RETRY = 50ms;

// Accept failures that pass: out of file handles or memory for a moment, or a
// connection that was reset before it was taken. Ending the accept loop on
// them would let one burst of connections shut this client off for good.
bool transient(const std::error_code& ec) {
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system ||
         ec == std::errc::no_buffer_space || ec == std::errc::not_enough_memory ||
         ec == std::errc::connection_aborted;
}

// Peer connections held at once: half the file handles this process may
// open, so that files and the relay connection always find handles.
int peerConnectionLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MAX_PEER_CONNECTIONS;
  return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 2, 16, MAX_PEER_CONNECTIONS));
}
// A peer connection whose socket keeps at most UNSENT_LIMIT bytes not yet
// sent: a chunk's send then ends about when its bytes have left, so the
// uplink slots (uplinkGate) decide what goes out next, not a deep socket
// buffer holding chunks queued long before.
std::shared_ptr<comm::Comm> peerConnection(asio::ip::tcp::socket socket) {
  int limit = UNSENT_LIMIT;
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
  return comm::Comm::New(std::move(socket));
}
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

client::client(Options opts, std::string selfID)
    : opts_(std::move(opts)), selfID_(std::move(selfID)), connectionLimit_(peerConnectionLimit()) {}

bool client::takeConnectionSlot() {
  if (++peerConnections_ <= connectionLimit_) return true;
  --peerConnections_;
  return false;
}

void client::releaseConnectionSlot() { --peerConnections_; }

asio::awaitable<Result<void>> client::run() {
  auto listening = startListener(runtime::Executor());
  if (!listening) co_return Fail(Error::Wrap("could not open a listener for peers: ", listening.error()));
  auto [listener, advertised] = std::move(*listening);
  // The acceptor is closed from this task: it accepts on this task's strand.
  auto here = co_await asio::this_coro::executor;
  spawn(here, acceptLoop(listener));

  tcp::PeerInfo self;
  self.ID = selfID_;
  self.Addr = advertised;
  auto joined = co_await tcp::JoinRoom(opts_.RelayAddress, utils::SHA256(opts_.Code), self);
  if (!joined) {
    listener->close();
    co_return Fail(Error::Wrap("could not join room: ", joined.error()));
  }
  auto relay = joined->c;
  auto members = joined->peers;

  Result<void> result;
  for (;;) {
    auto next = co_await members.TakeFor(ROUND);
    if (std::holds_alternative<runtime::Closed>(next)) {
      result = Fail("lost connection to relay");
      break;
    }
    if (std::holds_alternative<runtime::TimedOut>(next)) {
      if (opts_.OneTime && allKnownFilesComplete() && settled()) break;
      continue;
    }
    if (std::holds_alternative<runtime::Canceled>(next)) {
      result = Fail(Error("operation canceled", ErrorKind::canceled));
      break;
    }
    const auto& list = std::get<0>(next);
    {
      std::lock_guard lock(mu_);
      place_ = PlaceInRoom(selfID_, list);
    }
    for (const auto& member : list) {
      if (member.ID == selfID_ || member.Addr.empty()) continue;
      {
        std::lock_guard lock(dialedMu_);
        if (dialed_.count(member.ID)) continue;
        // At the connection limit the member is left for a later list.
        if (!takeConnectionSlot()) continue;
        dialed_.insert(member.ID);
      }
      {
        std::lock_guard lock(mu_);
        ++connecting_;
      }
      spawn(dialPeer(member));
    }
  }
  relay->Close();
  listener->close();
  co_return result;
}

Result<std::pair<std::shared_ptr<asio::ip::tcp::acceptor>, std::string>> client::startListener(
    const asio::any_io_executor& executor) {
  auto listener = comm::Listen(executor, "tcp", ":0");
  if (!listener) return Fail(listener.error());
  std::string port = std::to_string((*listener)->local_endpoint().port());
  std::string ip = utils::LocalIP();
  std::string advertised = ip.find(':') != std::string::npos ? "[" + ip + "]:" + port : ip + ":" + port;
  return std::make_pair(std::move(*listener), std::move(advertised));
}

asio::awaitable<void> client::acceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> listener) {
  for (;;) {
    // Each connection lands on a pool thread of its own choosing.
    asio::ip::tcp::socket socket(runtime::Executor());
    auto [ec] = co_await listener->async_accept(socket, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec && transient(ec) && listener->is_open()) {
      log::Debug("accepting connection: {}", ec.message());
      co_await runtime::Sleep(ACCEPT_RETRY);
      continue;
    }
    if (ec) co_return;
    if (!takeConnectionSlot()) {
      log::Debug("refusing a peer connection: {} peer connections are open", connectionLimit_);
      continue;  // the socket closes as it goes out of scope
    }
    auto near = socket.get_executor();
    spawn(runtime::NewStrand(near), serveAccepted(std::move(socket)));
  }
}

asio::awaitable<void> client::serveAccepted(asio::ip::tcp::socket socket) {
  auto conn = peerConnection(std::move(socket));
  Watchdog handshakeLimit(conn, HANDSHAKE_TIME_LIMIT);
  auto key = co_await handshake(*conn, opts_.Code, false);
  handshakeLimit.Cancel();
  if (!key) {
    log::Debug("peer handshake failed: {}", key.error());
    conn->Close();
    releaseConnectionSlot();
    co_return;
  }
  auto link = newPeerLink(conn, std::move(*key));
  co_await handlePeerLink(link, false);
  releaseConnectionSlot();
}

asio::awaitable<void> client::dialPeer(tcp::PeerInfo member) {
  auto done = [this] {
    {
      std::lock_guard lock(mu_);
      --connecting_;
    }
    releaseConnectionSlot();
  };
  auto socket = co_await comm::Dial(member.Addr, DIAL_LIMIT);
  if (!socket) {
    log::Debug("could not dial peer {} at {}: {}", member.ID, member.Addr, socket.error());
    done();
    co_return;
  }
  auto conn = peerConnection(std::move(*socket));
  Watchdog handshakeLimit(conn, HANDSHAKE_TIME_LIMIT);
  auto key = co_await handshake(*conn, opts_.Code, true);
  handshakeLimit.Cancel();
  if (!key) {
    log::Debug("handshake with peer {} failed: {}", member.ID, key.error());
    conn->Close();
    done();
    co_return;
  }
  auto link = newPeerLink(conn, std::move(*key));
  co_await handlePeerLink(link, true);
  releaseConnectionSlot();
}

// Whether nothing is still on its way that could add files to know: every
// dialled member reached or given up, every link's manifest handled, every
// file opened and every completed file checked.
bool client::settled() {
  std::lock_guard lock(mu_);
  if (connecting_ > 0 || writing_ > 0 || verifying_ > 0 || !opening_.empty()) return false;
  for (const auto& link : links_) {
    if (!link->manifestReceived) return false;
  }
  return true;
}

peerLink::peerLink(std::shared_ptr<comm::Comm> c, std::string k)
    : conn(std::move(c)),
      key(std::move(k)),
      remote(conn->Connection()),
      requests(runtime::Executor(), MAX_QUEUED_REQUESTS),
      turn(std::make_shared<UplinkTurn>(runtime::Executor(), 1)),
      outgoing(runtime::Executor(), 1),
      frames(runtime::Executor(), 1) {}

std::shared_ptr<peerLink> newPeerLink(std::shared_ptr<comm::Comm> conn, std::string key) {
  return std::make_shared<peerLink>(std::move(conn), std::move(key));
}

}  // namespace nubix::swarm
