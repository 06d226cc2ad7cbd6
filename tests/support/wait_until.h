#pragma once
// Waiting in a test for a state of this process (a counter, a flag, a log
// line, a screen) that nothing signals: the condition is looked at every
// `poll` until it holds. The limit is a guard against a hang, scaled for
// sanitizer builds; a pass never depends on it being long enough.

#include <chrono>
#include <thread>

#include "support/sanitizer.h"

namespace nubix::testing {

// Whether `done` held before `limit` (times SANITIZER_SLOWDOWN) passed; it
// is looked at once more at the end, so a state reached at the last moment
// counts.
template <class Condition>
bool WaitUntil(Condition&& done, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  const auto until = std::chrono::steady_clock::now() + limit * SANITIZER_SLOWDOWN;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace nubix::testing
