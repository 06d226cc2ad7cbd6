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
#include "runtime/spawn.h"
#include "swarm/client_state.h"
#include "swarm/limits.h"
#include "swarm/reach_addresses.h"
#include "tcp/join_source.h"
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

// A dialled connection that reached this client's own listener: it leads
// from an address to the same address, at the listening port.
bool connectedToItself(const asio::ip::tcp::socket& socket, std::uint16_t listenPort) {
  std::error_code localError, remoteError;
  auto local = socket.local_endpoint(localError);
  auto remote = socket.remote_endpoint(remoteError);
  return !localError && !remoteError && remote.port() == listenPort && remote.address() == local.address();
}
}  // namespace

// A socket that keeps at most UNSENT_LIMIT bytes not yet sent: a chunk's
// send then ends about when its bytes have left, so the uplink slots
// (uplinkGate) decide what goes out next, not a deep socket buffer holding
// chunks queued long before.
std::shared_ptr<comm::Comm> client::peerConnection(asio::ip::tcp::socket socket) {
  int limit = UNSENT_LIMIT;
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
  return comm::Comm::New(std::move(socket));
}

client::client(Options opts, std::string selfID, bool receives)
    : opts_(std::move(opts)),
      receives_(receives),
      memberLabel_(selfID),
      selfID_(std::move(selfID)),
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
    std::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;  // gone already
    auto near = socket.get_executor();
    auto role = acceptedRole(socket);
    auto conn = peerConnection(std::move(socket));
    auto place = handshakePlaces_.Take(tcp::JoinSource(remote.address()), conn);
    if (!place) {
      log::Debug("refusing a peer connection: {} handshakes are under way", MAX_INBOUND_HANDSHAKES);
      conn->Close();
      return;
    }
    role.place = *place;
    spawn(runtime::NewStrand(near), linkUp(std::move(conn), std::move(role)));
  });
}

// Notes the newest list and starts a dial to each member of it that is not
// this client, has an address and has no dial, link or wait under way.
void client::dialMembers(const roomList& rooms) {
  const auto& list = rooms.members;
  std::vector<std::string> due;
  {
    std::lock_guard lock(dialedMu_);
    selfNow_ = rooms.selfID;
    relayForwards_ = rooms.relayForwards;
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
      auto targets = punchTargets(member, rooms.reach);
      d.extended = targets.has_value();
      d.punchTargets = targets.value_or(std::vector<std::string>{});
      d.listed = true;
      if (d.active || d.own || d.linked()) continue;
      d.active = true;
      due.push_back(member.ID);
    }
    // What is kept of the room is bounded by the room, not by every id ever
    // listed: a member that has left, with nothing of it under way, is
    // forgotten (a stranger with the room id may churn fresh ids through it).
    const auto now = std::chrono::steady_clock::now();
    // A wait to dial it again ends with it; a dial under way finds it gone.
    std::erase_if(dialed_, [now](const auto& entry) {
      const memberDial& d = entry.second;
      return !d.listed && !d.linked() && d.punchUntil <= now;
    });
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
  {
    std::lock_guard lock(dialedMu_);
    auto& d = dialed_[id];
    if (!d.listed || d.linked()) {  // a punched link holds it meanwhile
      d.active = false;
      return;
    }
    if (!takeConnectionSlot()) {  // at the connection limit
      redialLater(d, id, retryWait(d.attempts));
      return;
    }
    ++d.attempts;
    member = tcp::PeerInfo{id, d.addr};
    addrs = d.addrs;
  }
  connectingStarted(id);
  spawn(dialPeer(std::move(member), std::move(addrs)));
}

void client::dialEnded(const std::string& id) {
  std::lock_guard lock(dialedMu_);
  auto& d = dialed_[id];
  if (!d.listed || d.own) {
    d.active = false;
    return;
  }
  const auto wait = retryWait(d.attempts);
  log::Debug("dialling peer {} again in {} s", id, wait.count());
  redialLater(d, id, wait);
}

void client::redialLater(memberDial& d, const std::string& id, std::chrono::steady_clock::duration wait) {
  d.redial =
      comm::Watchdog(runtime::NewStrand(), std::chrono::steady_clock::now() + wait,
                     [self = weak_from_this(), id]() -> std::optional<comm::Watchdog::Clock::time_point> {
                       if (auto c = self.lock()) c->startDial(id);
                       return std::nullopt;
                     });
}

asio::awaitable<void> client::dialPeer(tcp::PeerInfo member, std::vector<std::string> addrs) {
  linkRole role{.dialed = true, .member = member.ID, .initiates = true};
  // An extended member not reached soon is punched to, at the relay's signal.
  auto pending = std::make_shared<std::atomic<bool>>(true);
  spawn(askPunchAfter(member.ID, pending));
  auto dialed = co_await comm::DialFirst(std::move(addrs), DIAL_LIMIT);
  const bool askedAlready = !pending->exchange(false);
  auto socket = dialed.map([](comm::FirstDialed& first) { return std::move(first.socket); });
  if (!socket) {
    log::Debug("could not dial peer {} at {}: {}", member.ID, member.Addr, socket.error());
    Counters().dialFailures.fetch_add(1, std::memory_order_relaxed);
    if (!askedAlready) askPunch(member.ID);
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
  co_await runDialled(std::move(*socket), std::move(role));
}

asio::awaitable<void> client::runDialled(asio::ip::tcp::socket socket, linkRole role) {
  // The link runs on the io thread of its connection, as an accepted one does.
  auto conn = peerConnection(std::move(socket));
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

void client::givenUp(const linkRole& role) {
  if (role.punched || role.forwarded) punchEnded(role.member, role.forwarded);
  if (!role.dialed) {
    handshakePlaces_.Release(role.place);
    return;
  }
  connectingEnded(role.member);
  releaseConnectionSlot();
  if (!role.punched && !role.forwarded) dialEnded(role.member);
}

bool client::admitted(const linkRole& role) {
  if (role.dialed) return true;
  handshakePlaces_.Release(role.place);
  if (takeConnectionSlot()) return true;
  log::Debug("refusing a peer link: {} peer connections are open", connectionLimit_);
  return false;
}

void client::linkEnded(const linkRole& role) {
  releaseConnectionSlot();
  if (role.punched || role.forwarded) {
    punchEnded(role.member, role.forwarded);
  } else if (role.dialed) {
    dialEnded(role.member);
  }
}

}  // namespace nubix::swarm
