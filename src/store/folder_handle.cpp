/*
 * Keeps a process-wide table from path to weak handle, so that callers opening the same path share
 * one descriptor. The last owner to let go closes it; the table itself keeps no folder open.
 */
#include "store/folder_handle.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "utils/system_error.h"

namespace nubix::store {
namespace {

std::mutex foldersMu;
std::map<std::string, std::weak_ptr<const FolderHandle>> folders;  // by path, guarded by foldersMu

// Whether the open folder is still the one at `path`.
bool stillAt(const FolderHandle& folder, const std::string& path) {
  struct stat held {
  }, named{};
  // Device and inode together identify a folder, so one moved away and replaced at the same path
  // is told apart.
  return ::fstat(folder.fd(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

FolderHandle::~FolderHandle() { ::close(fd_); }

Result<std::shared_ptr<const FolderHandle>> OpenFolder(const std::string& path) {
  const std::string at = path.empty() ? "." : path;
  std::lock_guard lock(foldersMu);
  for (auto it = folders.begin(); it != folders.end();) it = it->second.expired() ? folders.erase(it) : ++it;
  // The lookup makes an empty entry for a new path; should the open below fail, the next call's
  // sweep drops it.
  if (auto held = folders[at].lock(); held && stillAt(*held, at)) return held;
  int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(utils::SystemError("open", at));
  auto folder = std::make_shared<const FolderHandle>(fd);
  folders[at] = folder;
  return folder;
}

Result<void> CheckOutputFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Fail(fmt::format("output folder {} does not exist", path));
    return Fail(utils::SystemError("output folder", path));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(fmt::format("output folder {} is not a folder", path));
  // AT_EACCESS checks with the effective ids, by which later opens are judged too.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return Fail(utils::SystemError("cannot write into output folder", path));
  return {};
}

}  // namespace nubix::store
