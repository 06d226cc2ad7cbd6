/*
 * Finds the configuration folder from the environment, tidies paths by their text alone and
 * creates the folder on demand. GetConfigDir takes the first variable that is set, builds the path
 * through JoinPath and CleanPath except for the program's own variable, and touches the disk only
 * when a valid path is required. CleanPath does not look at the disk, so a ".." after a symbolic
 * link is resolved by name, not by the link's target.
 */
#include "utils/config_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "utils/system_error.h"

namespace nubix::utils {
namespace {

// Creates `path` and every missing parent with `mode`; an existing folder is fine.
Result<void> makeFolders(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  // Trailing slashes are skipped to find the parent: "/a/b//" gives "/a". A slash at index 0 ends
  // the recursion, since the root needs no making.
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) end = 0;
  size_t slash = path.find_last_of('/', end);
  if (slash != std::string::npos && slash > 0) {
    auto parent = makeFolders(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    // Saved at once: the stat below may overwrite errno.
    int code = errno;
    // Another process may have made it meanwhile.
    if (code == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, code));
  }
  return {};
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(i, next - i);
    i = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/../../b" drops "a", keeps the second ".." and gives "../b"; from the root, "/../b"
      // gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (auto e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // CleanPath would turn "" into ".", the current folder.
  return joined.empty() ? "" : CleanPath(joined);
}

Result<std::string> GetConfigDir(bool requireValidPath) {
  std::string folder;
  if (const char* own = std::getenv("VEXO_CONFIG_DIR")) {
    folder = own;
  } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
    folder = JoinPath({xdg, "nubix"});
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      if (!requireValidPath) return std::string();
      return Fail("cannot find the home folder: $HOME is not set");
    }
    folder = JoinPath({home, ".config", "nubix"});
  }
  if (!requireValidPath) return folder;

  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    int code = errno;
    // Only a missing folder is made; with no permission to look, for example, the error is
    // returned.
    if (code != ENOENT) return Fail(SystemError("stat", folder, code));
    auto made = makeFolders(folder, 0700);
    if (!made) return Fail(made.error());
  }
  return folder;
}

bool Exists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace nubix::utils
