/*
 * Decides whether a slow wait deserves more time by comparing the CPU time of the watched
 * processes from one slice to the next. Until polls a condition and calls Extend at the end of
 * each slice; other waits can call Extend themselves.
 */
#include "support/patience.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace nubix::testing {

std::int64_t CpuMillis(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  // The fields after the command name, which is in parentheses and may hold spaces.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  // Skips fields 3 to 13, so the next two read are utime and stime.
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  std::int64_t utime = 0, stime = 0;
  fields >> utime >> stime;
  // Clock ticks to milliseconds: at 100 ticks per second, 250 ticks are 2500 ms.
  return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

// Members initialise in declaration order: end_ needs start_, and cpuMillis() needs watched_.
Patience::Patience(std::vector<pid_t> watched, std::chrono::milliseconds slice, std::chrono::milliseconds cap)
    : watched_(std::move(watched)),
      slice_(slice),
      start_(std::chrono::steady_clock::now()),
      end_(start_ + cap),
      lastCpu_(cpuMillis()) {}

Patience::~Patience() {
  if (extensions_ == 0) return;
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  std::printf("patience: a wait of %lld s went on for %lld s while the processes under test kept working\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(slice_).count()),
              static_cast<long long>(waited.count()));
}

std::int64_t Patience::cpuMillis() const {
  std::int64_t sum = 0;
  for (pid_t p : watched_) sum += CpuMillis(p);
  return sum;
}

bool Patience::Extend() {
  std::int64_t cpu = cpuMillis();
  // A 10 s slice needs 500 ms of CPU time. A process that has gone counts as 0, which can make the
  // difference negative and so not working.
  bool working = cpu - lastCpu_ >= slice_.count() / 20;
  lastCpu_ = cpu;
  if (!working || Expired()) return false;
  ++extensions_;
  return true;
}

bool Patience::Until(const std::function<bool()>& done, std::chrono::milliseconds poll) {
  auto sliceEnd = std::chrono::steady_clock::now() + slice_;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= sliceEnd) {
      // One last check, as the condition may have come true during the final sleep.
      if (!Extend()) return done();
      sliceEnd = std::chrono::steady_clock::now() + slice_;
    }
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace nubix::testing
