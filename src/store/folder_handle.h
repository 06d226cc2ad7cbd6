#pragma once
// An output folder held open, so that received files are created and opened
// relative to it (openat) rather than by a path looked up anew each time. The
// stores of one folder share one handle: the handles kept stay one per folder,
// however many files are received, and leave the process's handles to its
// connections.

#include <memory>
#include <string>

#include "error/error.h"

namespace nubix::store {

class FolderHandle {
 public:
  explicit FolderHandle(int fd) : fd_(fd) {}
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  int fd() const { return fd_; }

 private:
  int fd_;
};

// The folder at `path` ("" is the working folder), opened once and shared
// while any store holds it; opened anew when the path names another folder
// than the one held.
Result<std::shared_ptr<const FolderHandle>> OpenFolder(const std::string& path);

// Whether files can be received into the folder at `path`: it exists, is a
// folder and may be written. The error says which of these fails, in one line.
Result<void> CheckOutputFolder(const std::string& path);

}  // namespace nubix::store
