#pragma once
// One receiver per output folder at a time: a lock taken with flock on the
// folder itself. The kernel drops it when the process ends, however it ends,
// so no stale lock survives a kill, and nothing is left in the folder (no
// lock file among the received files, no name a peer could offer).

#include <memory>
#include <string>

#include "error/error.h"

namespace nubix::store {

// Held while receiving into a folder.
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  int fd_;
};

// Takes the lock of the output folder at `path` ("" is the working folder);
// fails at once, naming the folder, while another process holds it.
Result<std::unique_ptr<FolderLock>> LockOutputFolder(const std::string& path);

}  // namespace nubix::store
