// Seeding: registering a file given to `send` as complete, with its digest
// and a store that holds every chunk.
#include <fmt/format.h>
#include <sys/stat.h>

#include "log/log.h"
#include "swarm/client_state.h"
#include "swarm/file_name.h"
#include "utils/byte_count.h"
#include "utils/hash_file.h"
#include "utils/sha256.h"
#include "utils/system_error.h"

namespace nubix::swarm {

Result<void> client::addSeedFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(utils::SystemError("stat", path));
  if (S_ISDIR(st.st_mode))
    return Fail(fmt::format("{} is a directory; folder sharing isn't supported yet", path));
  auto digest = utils::HashFile(path, "xxhash");
  if (!digest) return Fail(digest.error());
  std::string name = finalElement(path);
  std::int64_t size = st.st_size;
  std::string id = utils::SHA256(fmt::format("{}:{}", name, size));
  sharedFile file{FileManifestEntry{id, name, size, std::move(*digest), {}}, SeededChunkStore(path, size)};
  {
    std::lock_guard lock(mu_);
    files_[id] = std::move(file);
  }
  log::Info("seeding {} ({})", name, utils::ByteCountDecimal(size));
  Counters().Seeded(size);
  return {};
}

}  // namespace nubix::swarm
