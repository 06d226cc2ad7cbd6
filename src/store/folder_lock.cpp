#include "store/folder_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "utils/system_error.h"

namespace nubix::store {

FolderLock::~FolderLock() { ::close(fd_); }

Result<std::unique_ptr<FolderLock>> LockOutputFolder(const std::string& path) {
  const std::string shown = path.empty() ? "." : path;
  // A handle of its own: the lock lasts as long as this handle, not the
  // folder handles that stores share and give back.
  int fd = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(utils::SystemError("open", shown));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK)
      return Fail(
          fmt::format("another nubix is receiving into {}: one receiver per folder at a time", shown));
    return Fail(utils::SystemError("lock", shown, code));
  }
  return std::make_unique<FolderLock>(fd);
}

}  // namespace nubix::store
