/*
 * Walks down a list of folder names, holding one handle at a time and opening each next folder
 * relative to it. Ownership passes along the way through openedFolder, whose destructor closes
 * only handles that it owns.
 */
#include "store/subfolder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "utils/system_error.h"

namespace nubix::store {
namespace {

// O_NOFOLLOW guards only the last element of a path, which is why each openat gets a single name.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why the element `name` in `at` could not be opened as a folder.
Error notOpened(int at, const std::string& name, const std::string& shown) {
  // Saved because fstatat may overwrite errno, which SystemError reads below.
  int cause = errno;
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return Error(fmt::format("{} is a symbolic link, not a folder", shown));
    if (!S_ISDIR(st.st_mode)) return Error(fmt::format("{} is not a folder", shown));
  }
  errno = cause;
  return utils::SystemError("open", shown);
}

}  // namespace

openedFolder::openedFolder(openedFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}

// Swapping hands the old handle to the temporary in OpenSubfolder, which closes it there, after
// the child is already open.
openedFolder& openedFolder::operator=(openedFolder&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(owned_, other.owned_);
  return *this;
}

openedFolder::~openedFolder() {
  if (owned_) ::close(fd_);
}

Result<openedFolder> OpenSubfolder(int rootFd, const std::vector<std::string>& folders, bool create,
                                   const std::string& shownRoot) {
  openedFolder at(rootFd, false);
  std::string shown = shownRoot.empty() || shownRoot == "." ? "" : shownRoot + "/";
  for (const auto& name : folders) {
    shown += name;
    int fd = ::openat(at.fd(), name.c_str(), FOLDER_FLAGS);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST means that something appeared since the first openat; the second openat decides
      // whether it is a folder.
      if (::mkdirat(at.fd(), name.c_str(), 0755) != 0 && errno != EEXIST)
        return Fail(utils::SystemError("mkdir", shown));
      fd = ::openat(at.fd(), name.c_str(), FOLDER_FLAGS);  // whatever is there now, still never a link
    }
    if (fd < 0) return Fail(notOpened(at.fd(), name, shown));
    at = openedFolder(fd, true);
    shown += "/";
  }
  return at;
}

}  // namespace nubix::store
