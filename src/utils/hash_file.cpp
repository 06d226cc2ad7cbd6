#include "utils/hash_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <memory>
#include <vector>

#include "utils/system_error.h"

namespace nubix::utils {

Result<std::string> HashFile(const std::string& fname, std::string_view algorithm) {
  struct stat st {};
  if (::lstat(fname.c_str(), &st) != 0) return Fail(SystemError("lstat", fname));
  if (algorithm != "xxhash") return Fail("unspecified algorithm");
  return XXHashFile(fname);
}

Result<std::string> XXHashFile(const std::string& fname) {
  int fd = ::open(fname.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", fname));
  auto digest = XXHashOpenFile(fd, fname);
  ::close(fd);
  return digest;
}

Result<std::string> XXHashOpenFile(int fd, const std::string& fname) {
  std::unique_ptr<XXH64_state_t, decltype(&XXH64_freeState)> state(XXH64_createState(), XXH64_freeState);
  XXH64_reset(state.get(), 0);
  std::vector<char> block(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("read", fname));
    if (n == 0) break;
    XXH64_update(state.get(), block.data(), static_cast<size_t>(n));
  }
  XXH64_canonical_t canonical;
  XXH64_canonicalFromHash(&canonical, XXH64_digest(state.get()));
  return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

}  // namespace nubix::utils
