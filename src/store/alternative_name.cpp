#include "store/alternative_name.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace nubix::store {

std::string alternativePath(const std::string& path, int n) {
  size_t nameStart = path.rfind('/');
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t stemStart = path.find_first_not_of('.', nameStart);
  size_t dot = path.rfind('.');
  bool hasExtension = stemStart != std::string::npos && dot != std::string::npos && dot > stemStart;
  size_t split = hasExtension ? dot : path.size();
  return fmt::format("{} ({}){}", path.substr(0, split), n, path.substr(split));
}

Result<ReceiveName> chooseReceiveName(int folderFd, const std::string& path, const FileIdentity& file,
                                      int from) {
  for (int n = from; n <= RECEIVE_PATH_ALTERNATIVES; ++n) {
    std::string candidate = n == 0 ? path : alternativePath(path, n);
    size_t slash = candidate.rfind('/');
    std::string name = slash == std::string::npos ? candidate : candidate.substr(slash + 1);
    struct stat st {};
    // Free, as a rule because nothing is there; any other reason (no
    // permission) surfaces when the file is created.
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return ReceiveName{candidate, name, n, NameState::free, 0};
    }
    // A link counts as taken, whatever it points to.
    if (!S_ISREG(st.st_mode) || st.st_size != file.size) continue;
    // A record made for another file than the one there now is stale.
    auto record = readPartRecord(folderFd, candidate);
    if (!record || record->inode != st.st_ino) {
      return ReceiveName{candidate, name, n, NameState::unrecorded, st.st_ino};
    }
    if (record->file == file) return ReceiveName{candidate, name, n, NameState::partial, st.st_ino};
  }
  return Fail(
      fmt::format("could not find a name to receive {} under: it and its {} alternatives hold other files",
                  path, RECEIVE_PATH_ALTERNATIVES));
}

}  // namespace nubix::store
