// A simultaneous open at the relay's signal ("hole punching"): where the
// direct dials of an extended member do not connect, this client asks the
// relay to coordinate; when both of the pair have asked, the relay signals
// both at once and each dials the other's observed endpoint (and advertised
// IPv6 addresses) from its listening port, again and again for a while: the
// routers on the way take each side's dial for the answer to its own.
#include <algorithm>
#include <random>

#include "comm/address.h"
#include "comm/dial.h"
#include "log/log.h"
#include "runtime/sleep.h"
#include "swarm/client_state.h"
#include "tcp/reach_punch.h"

namespace nubix::swarm {

using namespace std::chrono_literals;

namespace {

// Whether host:port text `address` names `endpoint`.
bool names(const std::string& address, const asio::ip::tcp::endpoint& endpoint) {
  auto parts = comm::SplitHostPort(address);
  if (!parts || comm::ParsePort(parts->port) != endpoint.port()) return false;
  std::error_code ec;
  auto ip = asio::ip::make_address(parts->host, ec);
  auto other = endpoint.address();
  if (other.is_v6() && other.to_v6().is_v4_mapped())
    other = asio::ip::make_address_v4(asio::ip::v4_mapped, other.to_v6());
  return !ec && ip == other;
}

// A wait between two dials of one target, at random within the range: two
// sides whose dials meet a router's reset would otherwise stay in step. A dial
// that failed at once was reset on the way, and the other side's dial gets
// through only while this side's is under way: it goes again soon, within a
// few of its own round trips.
std::chrono::milliseconds retryWait(std::chrono::steady_clock::duration took) {
  using std::chrono::milliseconds;
  thread_local std::mt19937 random{std::random_device{}()};
  auto least = PUNCH_RETRY_LEAST, most = PUNCH_RETRY_MOST;
  if (took < PUNCH_QUICK_FAILURE) {
    auto once = std::chrono::duration_cast<milliseconds>(took);
    least = std::max(PUNCH_RESET_RETRY_LEAST, once);
    most = std::max(PUNCH_RESET_RETRY_MOST, 3 * once);
  }
  std::uniform_int_distribution<int> ms(static_cast<int>(least.count()), static_cast<int>(most.count()));
  return milliseconds(ms(random));
}

}  // namespace

asio::awaitable<void> client::askPunchAfter(std::string id, std::shared_ptr<std::atomic<bool>> pending) {
  co_await runtime::Sleep(PUNCH_ASK_AFTER);
  if (pending->exchange(false)) askPunch(id);
}

void client::askPunch(const std::string& id) {
  {
    std::lock_guard lock(dialedMu_);
    auto found = dialed_.find(id);
    if (found == dialed_.end() || !found->second.extended || found->second.punchTargets.empty() ||
        found->second.linked())
      return;
  }
  log::Debug("asking the relay to coordinate a dial with peer {}", id);
  spawn(tellRelay(tcp::EncodePunch(id)));
}

void client::punchSignalled(const std::string& id) {
  std::vector<std::string> targets;
  const auto until = std::chrono::steady_clock::now() + PUNCH_TIME;
  {
    std::lock_guard lock(dialedMu_);
    auto found = dialed_.find(id);
    // Only a listed extended member, and only where the list says it is.
    if (found == dialed_.end() || !found->second.listed || !found->second.extended) return;
    auto& d = found->second;
    if (d.linked() || d.punchUntil > std::chrono::steady_clock::now()) return;
    d.punchUntil = until;
    targets = d.punchTargets;
  }
  log::Debug("the relay signals a dial with peer {}: dialling {} addresses", id, targets.size());
  for (auto& target : targets) spawn(punchTarget(id, std::move(target), until));
  spawn(askForwardAfter(id));
}

asio::awaitable<void> client::punchTarget(std::string id, std::string target,
                                          std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    {
      std::lock_guard lock(dialedMu_);
      auto& d = dialed_[id];
      if (!d.listed || d.linkedDirectly()) co_return;
    }
    auto took = std::chrono::steady_clock::duration::max();
    if (takeConnectionSlot()) {
      auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min<std::chrono::steady_clock::duration>(PUNCH_ATTEMPT_LIMIT, until - now));
      auto socket = co_await comm::Dial(target, limit, comm::DialOptions{.fromPort = listenPort_});
      if (socket) {
        bool raced = false;
        {
          std::lock_guard lock(dialedMu_);
          auto& d = dialed_[id];
          raced = d.linkedDirectly();  // the other side's dial was accepted meanwhile
          if (!raced) ++d.punchedConns;
        }
        if (raced) {
          std::error_code ignored;
          socket->close(ignored);
          releaseConnectionSlot();
          co_return;
        }
        connectingStarted(id);
        log::Debug("punched through to peer {} at {}", id, target);
        // The role is a named local: GCC 12 destroys a temporary with a string
        // inside a co_await's full expression twice.
        linkRole role{.dialed = true, .member = id, .punched = true, .initiates = initiatesWith(id)};
        co_await runDialled(std::move(*socket), std::move(role));
        co_return;
      }
      releaseConnectionSlot();
      took = std::chrono::steady_clock::now() - now;
    }
    co_await runtime::Sleep(retryWait(took));
  }
  log::Debug("could not punch through to peer {} at {} within {} s", id, target, PUNCH_TIME.count());
}

linkRole client::acceptedRole(const asio::ip::tcp::socket& socket) {
  std::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return {};
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(dialedMu_);
  for (auto& [id, d] : dialed_) {
    if (d.punchUntil <= now) continue;
    if (std::none_of(d.punchTargets.begin(), d.punchTargets.end(),
                     [&](const std::string& t) { return names(t, remote); }))
      continue;
    ++d.punchedConns;
    log::Debug("accepted a punched link from peer {} at {}", id, comm::EndpointText(remote));
    return linkRole{.dialed = false, .member = id, .punched = true, .initiates = selfNow_ < id};
  }
  return {};
}

bool client::initiatesWith(const std::string& member) {
  std::lock_guard lock(dialedMu_);
  return selfNow_ < member;
}

void client::punchEnded(const std::string& id, bool forwarded) {
  std::lock_guard lock(dialedMu_);
  auto& d = dialed_[id];
  --(forwarded ? d.forwardedConns : d.punchedConns);
  // The member's dials stopped while it was linked: they start again.
  if (!d.listed || d.active || d.own || d.linked()) return;
  d.active = true;
  redialLater(d, id, DIAL_RETRY_FIRST);
}

}  // namespace nubix::swarm
