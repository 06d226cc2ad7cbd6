// Membership: listening for peers, accepting them, dialling every member the
// relay lists (each once), and the limit on peer connections held at once.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "comm/accept.h"
#include "comm/address.h"
#include "comm/comm.h"
#include "comm/dial.h"
#include "comm/listen.h"
#include "log/log.h"
#include "runtime/spawn.h"
#include "swarm/client_state.h"
#include "swarm/limits.h"
#include "utils/local_ip.h"

namespace nubix::swarm {

using namespace std::chrono_literals;

namespace {
constexpr auto DIAL_LIMIT = 5s;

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

client::client(Options opts, std::string selfID)
    : opts_(std::move(opts)), selfID_(std::move(selfID)), connectionLimit_(peerConnectionLimit()) {}

Result<std::pair<std::shared_ptr<asio::ip::tcp::acceptor>, std::string>> client::startListener(
    const asio::any_io_executor& executor) {
  auto listener = comm::Listen(executor, "tcp", ":0");
  if (!listener) return Fail(listener.error());
  std::string port = std::to_string((*listener)->local_endpoint().port());
  std::string advertised = comm::JoinHostPort(utils::LocalIP(), port);
  return std::make_pair(std::move(*listener), std::move(advertised));
}

// Ends when the listener is closed (when the run returns) or fails; nothing
// is logged then.
asio::awaitable<void> client::acceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> listener) {
  co_await comm::AcceptLoop(*listener, [this](asio::ip::tcp::socket socket) {
    if (!takeConnectionSlot()) {
      log::Debug("refusing a peer connection: {} peer connections are open", connectionLimit_);
      return;  // the socket closes as it goes out of scope
    }
    auto near = socket.get_executor();
    spawn(runtime::NewStrand(near), linkUp(peerConnection(std::move(socket)), linkRole{}));
  });
}

// Starts a dial to each member of a list from the relay that is not this
// client, has an address and was not dialled before.
void client::dialMembers(const std::vector<tcp::PeerInfo>& list) {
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

asio::awaitable<void> client::dialPeer(tcp::PeerInfo member) {
  linkRole role{.dialed = true, .member = member.ID};
  auto socket = co_await comm::Dial(member.Addr, DIAL_LIMIT);
  if (!socket) {
    log::Debug("could not dial peer {} at {}: {}", member.ID, member.Addr, socket.error());
    Counters().dialFailures.fetch_add(1, std::memory_order_relaxed);
    givenUp(role);
    co_return;
  }
  co_await linkUp(peerConnection(std::move(*socket)), std::move(role));
}

bool client::takeConnectionSlot() {
  if (++peerConnections_ <= connectionLimit_) return true;
  --peerConnections_;
  return false;
}

void client::releaseConnectionSlot() { --peerConnections_; }

void client::givenUp(const linkRole& role) {
  if (role.dialed) {
    std::lock_guard lock(mu_);
    --connecting_;
  }
  releaseConnectionSlot();
}

}  // namespace nubix::swarm
