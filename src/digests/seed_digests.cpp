#include "digests/seed_digests.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "chunks/chunk_geometry.h"
#include "utils/hash_file.h"
#include "utils/read_at.h"
#include "utils/system_error.h"

namespace nubix::digests {

Result<seedDigests> DigestSeedFile(const std::string& path, bool withTree,
                                   const std::function<void(std::int64_t)>& read) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(utils::SystemError("open", path));
  utils::XXHasher hash;
  std::vector<Digest> leaves;
  std::vector<char> block(chunks::CHUNK_SIZE);
  for (std::int64_t offset = 0;; offset += chunks::CHUNK_SIZE) {
    ssize_t got = utils::ReadAt(fd, block.data(), chunks::CHUNK_SIZE, offset);
    if (got < 0) {
      auto error = utils::SystemError("read", path);
      ::close(fd);
      return Fail(error);
    }
    if (got == 0) break;
    std::string_view chunk(block.data(), static_cast<std::size_t>(got));
    hash.Update(chunk);
    if (withTree) leaves.push_back(ChunkLeaf(chunk));
    if (read) read(got);
    if (got < chunks::CHUNK_SIZE) break;
  }
  ::close(fd);
  seedDigests out{hash.Digest(), nullptr};
  if (!leaves.empty()) out.tree = std::make_shared<const chunkTree>(std::move(leaves));
  return out;
}

}  // namespace nubix::digests
