// The watch on received files whose sources have all left: a file that no
// live link holds any missing chunk of for SOURCELESS_SAY_AFTER is said once,
// in one line for all that reach it together, and the run waits on for a
// source (it comes back, or another member joins with the file).
#include <fmt/format.h>

#include <algorithm>

#include "log/log.h"
#include "runtime/sleep.h"
#include "swarm/client_state.h"

namespace nubix::swarm {

namespace {
// Long enough for a member that lost its link to the source to be dialled
// again (DIAL_RETRY_MOST), short enough that a person waiting is told.
constexpr auto SOURCELESS_SAY_AFTER = std::chrono::seconds(30);
constexpr auto WATCH_EVERY = std::chrono::seconds(1);
constexpr int NAMES_SHOWN = 3;

std::string namesText(const std::vector<std::string>& names) {
  if (names.size() == 1) return names.front();
  std::string shown;
  for (std::size_t i = 0; i < names.size() && i < NAMES_SHOWN; ++i) shown += (i ? ", " : "") + names[i];
  if (names.size() > NAMES_SHOWN) shown += ", ...";
  return fmt::format("{} files ({})", names.size(), shown);
}
}  // namespace

std::vector<std::string> client::filesLongWithoutSource(std::chrono::steady_clock::time_point now) {
  std::vector<std::string> due;
  std::lock_guard lock(mu_);
  for (const auto& [id, file] : files_) {
    if (!file.progress || file.store->Complete() || unverified_.contains(id)) {
      sourceless_.erase(id);
      continue;
    }
    bool leavesComing = file.fetch && std::any_of(file.fetch->holders.begin(), file.fetch->holders.end(),
                                                  [](const auto& holder) { return !holder.expired(); });
    if (leavesComing || picker_.hasSource(id)) {
      sourceless_.erase(id);
      continue;
    }
    auto [it, first] = sourceless_.try_emplace(id, withoutSource{now, false});
    if (it->second.said || now - it->second.since < SOURCELESS_SAY_AFTER) continue;
    it->second.said = true;
    due.push_back(shownName(file.entry));
  }
  std::sort(due.begin(), due.end());
  return due;
}

asio::awaitable<void> client::watchSources() {
  for (;;) {
    co_await runtime::Sleep(WATCH_EVERY);
    {
      std::lock_guard lock(mu_);
      if (!running_) co_return;
    }
    auto due = filesLongWithoutSource(std::chrono::steady_clock::now());
    if (due.empty()) continue;
    log::Warn("no peer in the room has held the rest of {} for {} s; waiting for one that does",
              namesText(due), SOURCELESS_SAY_AFTER.count());
  }
}

}  // namespace nubix::swarm
