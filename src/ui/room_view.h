#pragma once
// What the display shows, knowing no terminal: the files being received and
// the room's counters, taken at one moment.

#include <cstdint>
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
  int peers = 0;          // peers linked now
  int membersListed = 0;  // others the relay lists
  int dialFailures = 0;
  bool relayExtended = false;  // the relay answers the relay extension
  double unreachableFor = 0;   // seconds others have been listed with none linked
  int seededFiles = 0;
  std::int64_t seededBytes = 0;
  std::int64_t sent = 0;
  int peersServed = 0;  // most peers linked while chunks went out
  double down = 0, up = 0;
};

// The end of a run, for its closing lines.
struct Summary {
  int files = 0;          // files being received
  int filesComplete = 0;  // of them, complete
  std::int64_t received = 0;
  std::int64_t sent = 0;
  double seconds = 0;
  std::string folder;  // where received files went (a folder, or the stream)
  int peersHelping = 0;
  int peersServed = 0;
};

}  // namespace nubix::ui
