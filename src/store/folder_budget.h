#pragma once
// The folders that received tree paths may make below an output folder,
// counted once each however many files they hold: a budget of their own
// beside the received files' (a path may go down MAX_TREE_DEPTH folders, so
// without it a room's files could make many times their number in folders).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace nubix::store {

// 20,000: an honest tree of 19,000 files in 2,000 folders comes whole, and a
// room cannot make more folders than received files (swarm/limits.h).
inline constexpr int MAX_RECEIVED_FOLDERS = 20'000;

class folderBudget {
 public:
  explicit folderBudget(int limit = MAX_RECEIVED_FOLDERS) : limit_(limit) {}

  // Counts the folders of `folders` (outermost first) not counted yet and
  // takes them when they fit in what is left; false, counting nothing, when
  // they do not.
  bool Take(const std::vector<std::string>& folders);
  int Taken() const { return static_cast<int>(children_.size()); }

 private:
  int limit_;
  // Each folder counted, by its parent's number (0: the output folder) and
  // its name; its own number is its place in the count, from 1.
  std::map<std::pair<int, std::string>, int> children_;
};

}  // namespace nubix::store
