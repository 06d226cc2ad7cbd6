/*
 * Creates temporary files and keeps their paths in one list, guarded by a mutex, until
 * RemoveTempFiles unlinks them and empties it.
 */
#include "utils/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "utils/system_error.h"

namespace nubix::utils {
namespace {

std::mutex mu;
std::vector<std::string>& made() {
  static auto* paths = new std::vector<std::string>;  // never destroyed: read while the process ends
  return *paths;
}

}  // namespace

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Result<TempFile> MakeTempFile(const std::string& prefix) {
  std::string folder = TempFolder();
  std::string path = folder + (folder.back() == '/' ? "" : "/") + prefix + "XXXXXX";
  std::lock_guard lock(mu);  // a signal's removal sees the file once it exists
  // Replaces the six X characters in path's own buffer, so path holds the real name from here on.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("create a temporary file in", folder));
  // Records a copy before the return below moves path away.
  made().push_back(path);
  return TempFile{std::move(path), fd};
}

void RemoveTempFiles() {
  std::lock_guard lock(mu);
  for (const auto& path : made()) ::unlink(path.c_str());
  made().clear();
}

}  // namespace nubix::utils
