#pragma once
// How long a test waits on processes under test that are slow rather than
// stuck (a small machine, a sanitizer build, several tests at once): a wait
// runs in slices of `slice`; when a slice ends without the awaited condition,
// the wait goes on only while the watched processes keep working (they used
// CPU time for at least a twentieth of the slice), and never past `cap`.
// A process that is idle or gone ends the wait after one quiet slice. A wait
// that went past its first slice says so on standard output when it ends, so
// a slow run shows where it was slow.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace nubix::testing {

class Patience {
 public:
  Patience(std::vector<pid_t> watched, std::chrono::milliseconds slice,
           std::chrono::milliseconds cap = std::chrono::minutes(10));
  ~Patience();
  Patience(const Patience&) = delete;
  Patience& operator=(const Patience&) = delete;

  std::chrono::milliseconds Slice() const { return slice_; }
  // Called when a slice ran out: whether to wait another one.
  bool Extend();
  // Whether the cap has passed.
  bool Expired() const { return std::chrono::steady_clock::now() >= end_; }

  // Waits until `done` holds, checking it every `poll`; false when the
  // patience runs out first.
  bool Until(const std::function<bool()>& done,
             std::chrono::milliseconds poll = std::chrono::milliseconds(20));

 private:
  std::int64_t cpuMillis() const;

  std::vector<pid_t> watched_;
  std::chrono::milliseconds slice_;
  std::chrono::steady_clock::time_point start_, end_;
  std::int64_t lastCpu_;
  int extensions_ = 0;
};

// The CPU time (user and system) a process has used so far, in
// milliseconds; 0 when it is gone.
std::int64_t CpuMillis(pid_t pid);

}  // namespace nubix::testing
