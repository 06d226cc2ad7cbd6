#pragma once
// What a run stopped by a signal leaves undone, for the process's ending: a
// one-time run that has not yet received everything it knows of ends with a
// status of its own and says how much is missing.

#include <optional>
#include <string>

namespace nubix::swarm {

struct unfinishedRun {
  int incomplete = 0;     // files known and not complete
  int known = 0;          // files known (learned from peers)
  bool streamed = false;  // received onto standard output: nothing to resume
};

// For a one-time run of this process that has not completed: what it lacks;
// nothing when no such run is under way (a seeder, a run that completed).
std::optional<unfinishedRun> UnfinishedOneTimeRun();

// The line that tells a person of it.
std::string UnfinishedLine(const unfinishedRun& run);

}  // namespace nubix::swarm
