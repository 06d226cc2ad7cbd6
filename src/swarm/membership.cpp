// Membership: listening for peers, accepting them, dialling every member the
// relay lists (again, after a wait, while it stays listed and has no link
// from this side), and the limits on connections held at once.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "comm/accept.h"
#include "comm/address.h"
#include "comm/comm.h"
#include "comm/dial.h"
#include "comm/dial_first.h"
#include "comm/listen.h"
#include "log/log.h"
#include "runtime/sleep.h"
#include "runtime/spawn.h"
#include "swarm/client_state.h"
#include "swarm/limits.h"
#include "swarm/reach_addresses.h"
#include "utils/local_ip.h"
#include "utils/wire_mode.h"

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

// A dialled connection that reached this client's own listener: it leads
// from an address to the same address, at the listening port.
bool connectedToItself(const asio::ip::tcp::socket& socket, std::uint16_t listenPort) {
  std::error_code localError, remoteError;
  auto local = socket.local_endpoint(localError);
  auto remote = socket.remote_endpoint(remoteError);
  return !localError && !remoteError && remote.port() == listenPort && remote.address() == local.address();
}
}  // namespace

client::client(Options opts, std::string selfID, bool receives)
    : opts_(std::move(opts)),
      selfID_(selfID),
      memberLabel_(std::move(selfID)),
      receives_(receives),
      connectionLimit_(peerConnectionLimit()) {}

Result<std::pair<std::shared_ptr<asio::ip::tcp::acceptor>, std::string>> client::startListener(
    const asio::any_io_executor& executor) {
  // Its port is shared with the relay connection (joinOptions).
  auto listener = comm::Listen(executor, "tcp", ":0", utils::WireExtensions());
  if (!listener) return Fail(listener.error());
  listenPort_ = (*listener)->local_endpoint().port();
  advertisedHost_ = utils::LocalIP();
  std::string advertised = comm::JoinHostPort(advertisedHost_, std::to_string(listenPort_));
  return std::make_pair(std::move(*listener), std::move(advertised));
}

// Ends when the listener is closed (when the run returns) or fails; nothing
// is logged then.
asio::awaitable<void> client::acceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> listener) {
  co_await comm::AcceptLoop(*listener, [this](asio::ip::tcp::socket socket) {
    if (!takeHandshakeSlot()) {
      log::Debug("refusing a peer connection: {} handshakes are under way", MAX_INBOUND_HANDSHAKES);
      return;  // the socket closes as it goes out of scope
    }
    auto near = socket.get_executor();
    spawn(runtime::NewStrand(near), linkUp(peerConnection(std::move(socket)), linkRole{}));
  });
}

// Notes the newest list and starts a dial to each member of it that is not
// this client, has an address and has no dial, link or wait under way.
void client::dialMembers(const roomList& rooms) {
  const auto& list = rooms.members;
  std::vector<std::string> due;
  {
    std::lock_guard lock(dialedMu_);
    for (auto& [id, d] : dialed_) d.listed = false;
    for (const auto& member : list) {
      if (member.ID == selfID_ || member.Addr.empty()) continue;
      if (isOwnAddress(member.Addr)) {
        log::Debug("not dialling peer {} at {}: it is this client's own address", member.ID, member.Addr);
        continue;
      }
      auto& d = dialed_[member.ID];
      d.addr = member.Addr;
      d.addrs = reachAddresses(member, rooms.reach);
      d.listed = true;
      if (d.active || d.own) continue;
      d.active = true;
      due.push_back(member.ID);
    }
  }
  for (const auto& id : due) startDial(id);
}

namespace {
// DIAL_RETRY_FIRST after the first dial, doubling with each further one, at
// most DIAL_RETRY_MOST.
std::chrono::seconds retryWait(int attempts) {
  int doublings = std::clamp(attempts - 1, 0, 5);  // 2^5 s already exceeds DIAL_RETRY_MOST
  return std::min(DIAL_RETRY_FIRST * (1 << doublings), DIAL_RETRY_MOST);
}
}  // namespace

void client::startDial(const std::string& id) {
  tcp::PeerInfo member;
  std::vector<std::string> addrs;
  std::chrono::seconds wait{};
  {
    std::lock_guard lock(dialedMu_);
    auto& d = dialed_[id];
    if (!d.listed) {
      d.active = false;
      return;
    }
    if (takeConnectionSlot()) {
      ++d.attempts;
      member = tcp::PeerInfo{id, d.addr};
      addrs = d.addrs;
    } else {
      wait = retryWait(d.attempts);
    }
  }
  if (member.ID.empty()) {  // at the connection limit
    spawn(redialAfter(id, wait));
    return;
  }
  {
    std::lock_guard lock(mu_);
    ++connecting_;
  }
  spawn(dialPeer(std::move(member), std::move(addrs)));
}

void client::dialEnded(const std::string& id) {
  std::chrono::seconds wait{};
  {
    std::lock_guard lock(dialedMu_);
    auto& d = dialed_[id];
    if (!d.listed || d.own) {
      d.active = false;
      return;
    }
    wait = retryWait(d.attempts);
  }
  log::Debug("dialling peer {} again in {} s", id, wait.count());
  spawn(redialAfter(id, wait));
}

asio::awaitable<void> client::redialAfter(std::string id, std::chrono::steady_clock::duration wait) {
  co_await runtime::Sleep(wait);
  startDial(id);
}

asio::awaitable<void> client::dialPeer(tcp::PeerInfo member, std::vector<std::string> addrs) {
  linkRole role{.dialed = true, .member = member.ID};
  auto dialed = co_await comm::DialFirst(std::move(addrs), DIAL_LIMIT);
  auto socket = dialed.map([](comm::FirstDialed& first) { return std::move(first.socket); });
  if (!socket) {
    log::Debug("could not dial peer {} at {}: {}", member.ID, member.Addr, socket.error());
    Counters().dialFailures.fetch_add(1, std::memory_order_relaxed);
    givenUp(role);
    co_return;
  }
  if (connectedToItself(*socket, listenPort_)) {
    // An address that names this machine in a form the list check does not
    // know (a host name, another of its addresses).
    log::Debug("not dialling peer {} at {}: it is this client's own address", member.ID, member.Addr);
    {
      std::lock_guard lock(dialedMu_);
      dialed_[member.ID].own = true;
    }
    givenUp(role);
    co_return;
  }
  // The link runs on the io thread of its connection, as an accepted one does.
  auto conn = peerConnection(std::move(*socket));
  const auto near = runtime::NewStrand(conn->Executor());
  auto up = linkUp(std::move(conn), std::move(role));
  co_await asio::co_spawn(near, std::move(up), asio::use_awaitable);
}

// The own port on a host that names this machine: none (":port"), a
// loopback or unspecified address, "localhost", or the advertised host.
bool client::isOwnAddress(const std::string& address) const {
  auto parts = comm::SplitHostPort(address);
  if (!parts || comm::ParsePort(parts->port) != listenPort_) return false;
  const std::string& host = parts->host;
  if (host.empty() || host == "localhost" || host == advertisedHost_) return true;
  std::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (ec) return false;
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
  return ip.is_loopback() || ip.is_unspecified();
}

bool client::takeConnectionSlot() {
  if (++peerConnections_ <= connectionLimit_) return true;
  --peerConnections_;
  return false;
}

void client::releaseConnectionSlot() { --peerConnections_; }

bool client::takeHandshakeSlot() {
  if (++inboundHandshakes_ <= MAX_INBOUND_HANDSHAKES) return true;
  --inboundHandshakes_;
  return false;
}

void client::givenUp(const linkRole& role) {
  if (!role.dialed) {
    --inboundHandshakes_;
    return;
  }
  {
    std::lock_guard lock(mu_);
    --connecting_;
  }
  releaseConnectionSlot();
  dialEnded(role.member);
}

bool client::admitted(const linkRole& role) {
  if (role.dialed) return true;
  --inboundHandshakes_;
  if (takeConnectionSlot()) return true;
  log::Debug("refusing a peer link: {} peer connections are open", connectionLimit_);
  return false;
}

void client::linkEnded(const linkRole& role) {
  releaseConnectionSlot();
  if (role.dialed) dialEnded(role.member);
}

}  // namespace nubix::swarm
