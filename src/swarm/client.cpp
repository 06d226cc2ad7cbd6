// The client's run: seeding first, then listening, joining the room and the
// member loop, until an error ends it (a full disk) or, with the one-time
// option, everything known is complete and settled; such a run fails, naming
// them, when files failed verification. Losing the relay ends no run: the
// client joins again (room_session.cpp).
#include "swarm/client.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <variant>

#include "log/log.h"
#include "runtime/mailbox.h"
#include "runtime/spawn.h"
#include "store/folder_handle.h"
#include "store/folder_lock.h"
#include "store/standard_input.h"
#include "swarm/client_state.h"
#include "swarm/send_check.h"
#include "tcp/room_client.h"
#include "utils/hex.h"
#include "utils/random.h"
#include "utils/sha256.h"

namespace nubix::swarm {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto ROUND = 500ms;

struct woken {};

// Ends once the mailbox is given a value (or the wait is cancelled).
asio::awaitable<woken> wokenBy(runtime::Mailbox<bool> wake) {
  co_await wake.Take();
  co_return woken{};
}
}  // namespace

Result<void> Run(const Options& opts) {
  // A receiving run with nowhere to put files would wait for ever; two runs
  // receiving into one folder would each take the other's files for taken
  // names and receive them again beside them. A seeder seeds all the same,
  // and takes no file from others.
  bool receives = true;
  std::unique_ptr<store::FolderLock> folderLock;  // held until the process ends
  if (!opts.Stdout) {
    auto usable = store::CheckOutputFolder(opts.OutDir);
    if (usable) {
      if (auto locked = store::LockOutputFolder(opts.OutDir); locked) {
        folderLock = std::move(*locked);
      } else {
        usable = Fail(locked.error());
      }
    }
    if (!usable) {
      if (opts.Files.empty()) return usable;
      log::Warn("{}; seeding only, receiving no files from others", usable.error());
      receives = false;
    }
  }
  if (auto once = CheckStandardInputOnce(opts.Files); !once) return once;
  auto c = std::make_shared<client>(opts, randomID(), receives);
  client::registerRunning(c);
  for (const auto& path : opts.Files) {
    if (auto seeded = c->addSeedFile(path); !seeded) return seeded;
  }
  return runtime::BlockOn(c->run());
}

std::string randomID() {
  std::uint8_t bytes[8];
  utils::RandomBytes(bytes);
  return utils::Hex(bytes);
}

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
  const std::string room = utils::SHA256(opts_.Code);
  auto options = joinOptions(advertised);
  auto joined = co_await tcp::JoinRoom(opts_.RelayAddress, room, self, std::nullopt, options);
  if (!joined) {
    listener->close();
    co_return Fail(Error::Wrap("could not join room: ", joined.error()));
  }
  spawn(followRoom(std::move(*joined), self, room, std::move(options)));
  spawn(watchSources());

  // The run's end is looked at whenever something may have ended it (wake_),
  // and every ROUND besides.
  comm::Watchdog round(here, std::chrono::steady_clock::now() + ROUND,
                       [this]() -> std::optional<comm::Watchdog::Clock::time_point> {
                         wake_.Put(true);
                         return std::chrono::steady_clock::now() + ROUND;
                       });
  Result<void> result;
  for (;;) {
    if (opts_.EveryRound) opts_.EveryRound();
    if (auto end = runEnd()) {
      result = std::move(*end);
      break;
    }
    auto next = co_await (memberLists_.Take() || wokenBy(wake_));
    if (std::holds_alternative<woken>(next)) continue;  // look again whether the run ends
    if (!std::holds_alternative<roomList>(next)) {
      result = Fail(Error("operation canceled", ErrorKind::canceled));
      break;
    }
    auto& rl = std::get<roomList>(next);
    selfID_ = rl.selfID;
    Counters().relayExtended = rl.reach.has_value();
    const auto& list = rl.members;
    std::vector<std::string> memberIds;
    for (const auto& member : list) memberIds.push_back(member.ID);
    {
      std::lock_guard lock(mu_);
      picker_.setPlace(picker::PlaceInRoom(selfID_, std::move(memberIds)));
      Counters().membersListed = static_cast<int>(
          std::count_if(list.begin(), list.end(), [&](const auto& m) { return m.ID != selfID_; }));
    }
    dialMembers(rl);
  }
  leaveRelay();
  listener->close();
  {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  co_return result;
}

std::optional<Result<void>> client::runEnd() {
  {
    std::lock_guard lock(mu_);
    if (runError_ && writesInFlight_ > 0) return std::nullopt;
    if (runError_) return Fail(*runError_);
  }
  if (!opts_.OneTime || !allKnownFilesComplete() || !settled()) return std::nullopt;
  std::lock_guard lock(mu_);
  if (unverified_.empty()) return Result<void>{};
  std::string failures;
  for (const auto& [id, error] : unverified_) failures += (failures.empty() ? "" : "; ") + error.Message();
  return Fail(failures);
}

void client::endRun(Error error) {
  {
    std::lock_guard lock(mu_);
    if (runError_) return;
    runError_ = std::move(error);
  }
  wake_.Put(true);
}

bool client::allKnownFilesComplete() {
  std::lock_guard lock(mu_);
  // Nothing known yet, or only files that failed or do not fit.
  if (files_.empty() && unverified_.empty()) return false;
  for (const auto& [id, file] : files_) {
    // A file reported failed (its chunks failed their digests) awaits nothing.
    if (!file.store->Complete() && !unverified_.contains(id)) return false;
  }
  return true;
}

// Whether nothing is still on its way that could add files to know: every
// dialled member reached or given up, every link's manifest handled, every
// file opened and every completed file checked. A dial still under way to a
// member already linked (a direct one, after a punch got through) adds
// nothing.
bool client::settled() {
  std::lock_guard lock(mu_);
  if (picker_.writing() > 0 || verifying_ > 0 || !opening_.empty()) return false;
  auto linkedTo = [&](const std::string& member) {
    return std::any_of(links_.begin(), links_.end(),
                       [&](const auto& entry) { return entry.first->dialedMember == member; });
  };
  for (const auto& [member, dials] : connecting_)
    if (!linkedTo(member)) return false;
  return std::all_of(links_.begin(), links_.end(),
                     [](const auto& entry) { return entry.second.manifestReceived; });
}

void client::connectingStarted(const std::string& member) {
  std::lock_guard lock(mu_);
  ++connecting_[member];
}

void client::connectingEnded(const std::string& member) {
  std::lock_guard lock(mu_);
  if (auto dials = connecting_.find(member); dials != connecting_.end() && --dials->second == 0)
    connecting_.erase(dials);
}

}  // namespace nubix::swarm
