// The state of the one-time run of this process when a signal ends it.
#include "swarm/interruption.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "swarm/client_state.h"

namespace nubix::swarm {

namespace {
std::mutex runningMu;  // guards running
std::weak_ptr<client> running;
}  // namespace

void client::registerRunning(const std::shared_ptr<client>& c) {
  std::lock_guard lock(runningMu);
  running = c;
}

std::optional<unfinishedRun> client::unfinished() {
  if (!opts_.OneTime) return std::nullopt;
  unfinishedRun run;
  run.streamed = opts_.Stdout;
  std::lock_guard lock(mu_);
  for (const auto& [id, file] : files_) {
    if (!file.progress) continue;  // seeded
    ++run.known;
    // A file reported failed awaits nothing more (the run would end naming it).
    if (!file.store->Complete() && !unverified_.contains(id)) ++run.incomplete;
  }
  if (run.known > 0 && run.incomplete == 0) return std::nullopt;
  return run;
}

std::optional<unfinishedRun> UnfinishedOneTimeRun() {
  std::shared_ptr<client> c;
  {
    std::lock_guard lock(runningMu);
    c = running.lock();
  }
  if (!c) return std::nullopt;
  return c->unfinished();
}

std::string UnfinishedLine(const unfinishedRun& run) {
  if (run.known == 0) return "nothing received: no file was offered in the room yet";
  std::string line =
      fmt::format("{} of {} file{} incomplete", run.incomplete, run.known, run.known == 1 ? "" : "s");
  if (!run.streamed) line += "; run the same command again to resume";
  return line;
}

}  // namespace nubix::swarm
