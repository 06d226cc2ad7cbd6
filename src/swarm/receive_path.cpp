#include "swarm/receive_path.h"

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

Result<ReceivePath> chooseReceivePath(const std::string& path, std::int64_t size) {
  for (int n = 0; n <= RECEIVE_PATH_ALTERNATIVES; ++n) {
    std::string candidate = n == 0 ? path : alternativePath(path, n);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && st.st_size == size) return ReceivePath{candidate, true};
      continue;
    }
    // Something that cannot be followed (a dangling or looping link) is not free.
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    // Free, as a rule because nothing is there; any other reason (a missing
    // folder, no permission) surfaces when the file is created.
    return ReceivePath{candidate, false};
  }
  return Fail(
      fmt::format("could not find a name to receive {} under: it and its {} alternatives hold other files",
                  path, RECEIVE_PATH_ALTERNATIVES));
}

}  // namespace nubix::swarm
