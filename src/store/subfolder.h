#pragma once
// The folders of a received tree below an output folder, opened one element
// at a time relative to the output folder's handle, never through a symbolic
// link (O_NOFOLLOW | O_DIRECTORY at every step, never a path string that the
// system would walk), and created where missing. A folder opened so is held
// for one operation only, so the handles kept stay one per output folder
// however many folders a tree has.

#include <string>
#include <vector>

#include "error/error.h"

namespace nubix::store {

// A folder opened for one operation: closed when it goes, unless it is the
// output folder's own handle, which it only borrows.
class openedFolder {
 public:
  openedFolder(int fd, bool owned) : fd_(fd), owned_(owned) {}
  openedFolder(openedFolder&& other) noexcept;
  openedFolder& operator=(openedFolder&& other) noexcept;
  openedFolder(const openedFolder&) = delete;
  ~openedFolder();

  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

// The folder `folders` (outermost first) below the open folder `rootFd`; with
// no folders, `rootFd` itself. With `create`, missing folders are made (mode
// 0755). Fails, naming the folder as `shownRoot` and the elements so far, when
// an element is a symbolic link, not a folder, or cannot be opened or made.
Result<openedFolder> OpenSubfolder(int rootFd, const std::vector<std::string>& folders, bool create,
                                   const std::string& shownRoot);

}  // namespace nubix::store
