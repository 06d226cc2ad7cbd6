/*
 * Feeds file content block by block into an XXH64 state and returns the digest as raw bytes.
 * HashFile checks its arguments and opens through XXHashFile, which hands the descriptor to
 * XXHashOpenFile; all of them end in XXHasher::UpdateFromFile.
 */
#include "utils/hash_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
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
  // Starts where the caller's handle stands; the reads below use explicit offsets and so leave
  // that position unmoved.
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  XXHasher hash;
  if (auto read = hash.UpdateFromFile(fd, at < 0 ? 0 : at, fname); !read) return Fail(read.error());
  return hash.Digest();
}

void XXHasher::freeState::operator()(XXH64_state_s* s) const { XXH64_freeState(s); }

XXHasher::XXHasher() : state_(XXH64_createState()) { Reset(); }

void XXHasher::Reset() { XXH64_reset(state_.get(), 0); }

void XXHasher::Update(std::string_view bytes) { XXH64_update(state_.get(), bytes.data(), bytes.size()); }

Result<void> XXHasher::UpdateFromFile(int fd, std::int64_t offset, const std::string& fname) {
  std::vector<char> block(1 << 20);
  for (;;) {
    ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("read", fname));
    if (n == 0) return {};
    XXH64_update(state_.get(), block.data(), static_cast<size_t>(n));
    // A read may return less than a block; going on from what came keeps the bytes in order
    // without gaps.
    offset += n;
  }
}

std::string XXHasher::Digest() const {
  XXH64_canonical_t canonical;
  // The canonical form is big-endian on every machine, so digests compare equal across hosts.
  XXH64_canonicalFromHash(&canonical, XXH64_digest(state_.get()));
  return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

XXHasher XXHasher::Copy() const {
  // The copy owns a state of its own, so later updates to either leave the other alone.
  XXHasher copy;
  XXH64_copyState(copy.state_.get(), state_.get());
  return copy;
}

}  // namespace nubix::utils
