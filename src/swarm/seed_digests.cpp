/*
 * Hashes a file to be seeded; when a tree is wanted, a single pass over its chunks feeds both the
 * whole-file hash and the tree's leaves.
 */
#include "swarm/seed_digests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "swarm/chunk_geometry.h"
#include "utils/hash_file.h"
#include "utils/system_error.h"

namespace nubix::swarm {
namespace {

// Reads up to a whole chunk at `offset` (fewer bytes only at the end of the file).
Result<std::size_t> readChunk(int fd, std::int64_t offset, std::vector<char>& block,
                              const std::string& path) {
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so it is repeated until the block is full or the file
  // ends; otherwise a short read would pass for the last chunk.
  while (got < block.size()) {
    ssize_t n = ::pread(fd, block.data() + got, block.size() - got, static_cast<off_t>(offset) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(utils::SystemError("read", path));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

Result<seedDigests> DigestSeedFile(const std::string& path, bool withTree) {
  if (!withTree) {
    auto hash = utils::HashFile(path, "xxhash");
    if (!hash) return Fail(hash.error());
    return seedDigests{std::move(*hash), nullptr};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(utils::SystemError("open", path));
  utils::XXHasher hash;
  std::vector<Digest> leaves;
  std::vector<char> block(CHUNK_SIZE);
  for (std::int64_t offset = 0;; offset += CHUNK_SIZE) {
    auto got = readChunk(fd, offset, block, path);
    if (!got) {
      ::close(fd);
      return Fail(got.error());
    }
    // A file of exactly two chunks ends here, on the third read, without an empty leaf.
    if (*got == 0) break;
    // Cut to the bytes read, as a short last chunk leaves older bytes behind it in the block.
    std::string_view chunk(block.data(), *got);
    hash.Update(chunk);
    leaves.push_back(ChunkLeaf(chunk));
    if (*got < block.size()) break;
  }
  ::close(fd);
  seedDigests out{hash.Digest(), nullptr};
  // An empty file has no leaves, so its tree stays null.
  if (!leaves.empty()) out.tree = std::make_shared<const chunkTree>(std::move(leaves));
  return out;
}

}  // namespace nubix::swarm
