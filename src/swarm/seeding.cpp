// Seeding: registering a file given to `send` as complete, with its digest,
// a store that holds every chunk and a name no other seeded file is offered
// under; standard input ("-") is kept in a temporary file first.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "log/log.h"
#include "swarm/alternative_name.h"
#include "swarm/client_state.h"
#include "swarm/file_name.h"
#include "swarm/standard_input.h"
#include "utils/byte_count.h"
#include "utils/hash_file.h"
#include "utils/sha256.h"
#include "utils/system_error.h"

namespace nubix::swarm {

Result<void> client::addSeedFile(const std::string& given) {
  std::string path = given;
  std::string name = finalElement(given);
  if (namesStandardInput(given)) {
    auto kept = keepStandardInput();
    if (!kept) return Fail(kept.error());
    path = std::move(kept->path);
    name = std::move(kept->name);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(utils::SystemError("stat", path));
  if (S_ISDIR(st.st_mode))
    return Fail(fmt::format("{} is a directory; folder sharing isn't supported yet", path));
  auto digest = utils::HashFile(path, "xxhash");
  if (!digest) return Fail(digest.error());
  std::int64_t size = st.st_size;
  std::string offered;
  {
    std::lock_guard lock(mu_);
    offered = seedName(name, size, *digest);
    std::string id = utils::SHA256(fmt::format("{}:{}", offered, size));
    files_[id] = sharedFile{FileManifestEntry{id, offered, size, std::move(*digest), {}},
                            SeededChunkStore(path, size)};
  }
  log::Info("seeding {} ({})", offered, utils::ByteCountDecimal(size));
  Counters().Seeded(size);
  if (offered != name)
    log::Info("{} is offered as {}: another seeded file is named {}", given, offered, name);
  return {};
}

// A peer that speaks only the protocol resumes into a file of the right size
// at the name, so two entries of one name would be written into one file: no
// two seeded files are offered under one name. A file takes the first of its
// name and its alternatives that no other seeded file holds, or that a file
// of the same size and content holds (then it is that file, of the same id).
std::string client::seedName(const std::string& name, std::int64_t size, const std::string& digest) const {
  for (int n = 0;; ++n) {
    std::string candidate = n == 0 ? name : alternativePath(name, n);
    auto holder = std::find_if(files_.begin(), files_.end(),
                               [&](const auto& file) { return file.second.entry.Name == candidate; });
    if (holder == files_.end()) return candidate;
    const FileManifestEntry& other = holder->second.entry;
    if (other.Size == size && other.Hash == digest) return candidate;
  }
}

}  // namespace nubix::swarm
