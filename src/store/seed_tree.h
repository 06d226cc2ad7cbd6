#pragma once
// The files of a folder given to `send`: every regular file below it, each
// with its path in the tree that receivers recreate ("photos/2024/a.jpg", the
// folder's own name first). Symbolic links and special files are not shared;
// each one skipped is said in one info line. Empty folders are not shared.

#include <cstdint>
#include <string>
#include <vector>

#include "error/error.h"

namespace nubix::store {

struct seedTreeFile {
  std::string path;      // where it is on disk
  std::string treePath;  // its path in the tree, "/" between elements
  std::int64_t size = 0;
};

// The regular files below the folder `dir`, in the order of their tree paths.
// Fails when the folder or one below it cannot be read.
Result<std::vector<seedTreeFile>> WalkSeedTree(const std::string& dir);

}  // namespace nubix::store
