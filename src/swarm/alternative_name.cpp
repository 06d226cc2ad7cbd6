#include "swarm/alternative_name.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace nubix::swarm {

std::string alternativePath(const std::string& path, int n) {
  size_t nameStart = path.rfind('/');
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t stemStart = path.find_first_not_of('.', nameStart);
  size_t dot = path.rfind('.');
  bool hasExtension = stemStart != std::string::npos && dot != std::string::npos && dot > stemStart;
  size_t split = hasExtension ? dot : path.size();
  return fmt::format("{} ({}){}", path.substr(0, split), n, path.substr(split));
}

Result<ReceiveName> chooseReceiveName(int folderFd, const std::string& path, std::int64_t size) {
  for (int n = 0; n <= RECEIVE_PATH_ALTERNATIVES; ++n) {
    std::string candidate = n == 0 ? path : alternativePath(path, n);
    size_t slash = candidate.rfind('/');
    std::string name = slash == std::string::npos ? candidate : candidate.substr(slash + 1);
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A link counts as taken, whatever it points to.
      if (S_ISREG(st.st_mode) && st.st_size == size) return ReceiveName{candidate, name, true};
      continue;
    }
    // Free, as a rule because nothing is there; any other reason (no
    // permission) surfaces when the file is created.
    return ReceiveName{candidate, name, false};
  }
  return Fail(
      fmt::format("could not find a name to receive {} under: it and its {} alternatives hold other files",
                  path, RECEIVE_PATH_ALTERNATIVES));
}

}  // namespace nubix::swarm
