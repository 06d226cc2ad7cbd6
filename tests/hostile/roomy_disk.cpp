#include "hostile/roomy_disk.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace nubix::testing {

roomyDisk::roomyDisk(const std::filesystem::path& image, const std::filesystem::path& at, std::int64_t size)
    : at_(at) {
  if (geteuid() != 0) {
    error_ = "a loop device takes root";
    return;
  }
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    error_ = std::string("a mount namespace of the test's own: ") + std::strerror(errno);
    return;
  }
  std::ofstream(image).close();
  std::error_code ec;
  std::filesystem::resize_file(image, static_cast<std::uintmax_t>(size), ec);
  std::filesystem::create_directories(at, ec);
  // No journal, few inodes and lazy tables: the image stays near 20 MB.
  const std::string command =
      "PATH=\"$PATH:/usr/sbin:/sbin\"; mkfs.ext4 -q -F -O ^has_journal,sparse_super2 "
      "-N 4096 -E lazy_itable_init=1,nodiscard '" +
      image.string() + "' && mount -o loop,noinit_itable '" + image.string() + "' '" + at.string() + "'";
  if (std::system(command.c_str()) != 0) {
    error_ = "could not make and mount a file system: " + command;
    return;
  }
  mounted_ = true;
}

roomyDisk::~roomyDisk() {
  // The loop device is let go with the last mount (mount sets it to clear itself).
  if (mounted_) umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace nubix::testing
