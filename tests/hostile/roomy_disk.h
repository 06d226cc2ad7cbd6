#pragma once
// A file system far larger than the disk beneath it, for files that must fit
// at open (their blocks are reserved then) but are never written: a sparse
// image made ext4 and mounted by loop device on a folder, in a mount
// namespace of the calling thread's own, so that the processes it starts see
// it and nothing outside the test does. It takes root; without it, or
// without the tools, the test says why and is skipped.

#include <cstdint>
#include <filesystem>
#include <string>

namespace nubix::testing {

class roomyDisk {
 public:
  // Mounts a file system of `size` bytes on `at`, its image at `image`; the
  // error text is empty once it is there.
  roomyDisk(const std::filesystem::path& image, const std::filesystem::path& at, std::int64_t size);
  ~roomyDisk();
  roomyDisk(const roomyDisk&) = delete;
  roomyDisk& operator=(const roomyDisk&) = delete;

  const std::string& Error() const { return error_; }

 private:
  std::filesystem::path at_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace nubix::testing
