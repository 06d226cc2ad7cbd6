#pragma once
// What the display shows, knowing no terminal: the files being received and
// the room's counters, taken at one moment.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubix::ui {

struct FileView {
  std::string name;
  std::int64_t size = -1;  // negative: not known
  std::int64_t done = 0;   // bytes held
  double rate = 0;         // bytes per second
};

struct RoomView {
  std::vector<FileView> files;
  std::optional<FileView> hashing;  // the file being hashed to be seeded
  int peers = 0;                    // peers linked now, by member
  int peersForwarded = 0;           // of them, linked only through the relay's forwarder
  int membersListed = 0;            // others the relay lists
  int dialFailures = 0;
  bool relayExtended = false;  // the relay answers the relay extension
  double unreachableFor = 0;   // seconds others have been listed with none linked
  double aloneSeconds = 0;     // how long the relay has listed nobody else and nobody is linked
  int seededFiles = 0;
  std::int64_t seededBytes = 0;
  std::int64_t sent = 0;
  int peersServed = 0;  // peers that took chunks from this member in the run
  double down = 0, up = 0;
};

// The end of a run, for its closing lines.
struct Summary {
  int files = 0;          // files being received
  int filesComplete = 0;  // of them, complete
  std::int64_t received = 0;
  std::int64_t sent = 0;
  double seconds = 0;  // of the whole run
  // The time data moved in, and out: each line's average is over it (over
  // the run when nothing measured it, as for a single chunk).
  double receiving = 0, sending = 0;
  std::string folder;      // where received files went (a folder, or the stream)
  int peersHelping = 0;    // peers, by member, that chunks came from
  int peersServed = 0;     // peers, by member, that chunks went to
  int peersForwarded = 0;  // peers, by member, linked through the relay's forwarder in the run
};

}  // namespace nubix::ui
