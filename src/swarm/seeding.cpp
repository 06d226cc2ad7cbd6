// Seeding: registering the files given to `send` (a folder gives every
// regular file below it, standard input ("-") is kept in a temporary file
// first) as complete, each with its digest, a store that holds every chunk
// and a name no other seeded file is offered under.
#include <fmt/format.h>
#include <sys/stat.h>

#include "digests/seed_digests.h"
#include "log/log.h"
#include "store/alternative_name.h"
#include "store/file_name.h"
#include "store/seed_tree.h"
#include "store/standard_input.h"
#include "swarm/client_state.h"
#include "utils/byte_count.h"
#include "utils/sha256.h"
#include "utils/system_error.h"
#include "wire/extension.h"

namespace nubix::swarm {

Result<void> client::addSeedFile(const std::string& given) {
  std::string path = given;
  std::string name = store::finalElement(given);
  if (store::namesStandardInput(given)) {
    auto kept = store::keepStandardInput();
    if (!kept) return Fail(kept.error());
    path = std::move(kept->path);
    name = std::move(kept->name);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(utils::SystemError("stat", path));
  if (!S_ISDIR(st.st_mode)) {
    auto seeded = seedFile(path, name, st.st_size, "");
    if (!seeded) return Fail(seeded.error());
    return {};
  }
  auto tree = store::WalkSeedTree(path);
  if (!tree) return Fail(tree.error());
  // Files of a tree offered to plain peers under another name than their
  // own are told in one line for the tree, not one each.
  int renamed = 0;
  for (const auto& file : *tree) {
    const std::string own = store::finalElement(file.path);
    auto seeded = seedFile(file.path, own, file.size, file.treePath);
    if (!seeded) return Fail(seeded.error());
    renamed += *seeded != own;
  }
  if (renamed > 0) log::Info("{} files, {} offered to plain peers under other names", tree->size(), renamed);
  return {};
}

// A file of a tree is offered under its final element, made distinct like any
// other (see seedName), with its tree path beside it for peers that take
// paths; the file id follows from the offered name, as for a plain peer.
Result<std::string> client::seedFile(const std::string& path, const std::string& name, std::int64_t size,
                                     const std::string& treePath) {
  // The tree's leaves are taken in the same read as the digest, for peers
  // that take per-chunk digests; the display shows how far the read is.
  auto progress = Counters().StartHashing(treePath.empty() ? name : treePath, size);
  auto digests =
      digests::DigestSeedFile(path, wire::WireExtensions(), [&](std::int64_t n) { progress->Add(n); });
  Counters().StopHashing();
  if (!digests) return Fail(digests.error());
  std::string offered;
  {
    std::lock_guard lock(mu_);
    offered = seedName(name, size, digests->hash, treePath);
    std::string id = utils::SHA256(fmt::format("{}:{}", offered, size));
    std::string root;
    if (digests->tree) root.assign(digests->tree->Root().begin(), digests->tree->Root().end());
    files_[id] =
        sharedFile{wire::FileManifestEntry{id, offered, size, std::move(digests->hash), {}, treePath, root},
                   store::SeededChunkStore(path, size),
                   nullptr,
                   digests->tree,
                   nullptr,
                   true};
    seededNames_[offered] = id;
  }
  const std::string& shown = treePath.empty() ? offered : treePath;
  // One line a file, folded into the display's "seeding N files" on a
  // terminal: a folder of hundreds would push the code phrase off the screen.
  log::Progress("seeding {} ({})", shown, utils::ByteCountDecimal(size));
  Counters().Seeded(size);
  if (offered != name && treePath.empty())
    log::Info("{} is offered as {}: another seeded file is named {}", path, offered, name);
  return offered;
}

// A peer that speaks only the protocol resumes into a file of the right size
// at the name, so two entries of one name would be written into one file: no
// two seeded files are offered under one name. A file takes the first of its
// name and its alternatives that no other seeded file holds, or that a file
// of the same size, content and tree path holds (then it is that file, of the
// same id). Two equal files at different places of a tree are two files, so
// that both places are filled.
std::string client::seedName(const std::string& name, std::int64_t size, const std::string& digest,
                             const std::string& treePath) const {
  for (int n = 0;; ++n) {
    std::string candidate = n == 0 ? name : store::alternativePath(name, n);
    auto holder = seededNames_.find(candidate);
    if (holder == seededNames_.end()) return candidate;
    const wire::FileManifestEntry& other = files_.at(holder->second).entry;
    if (other.Size == size && other.Hash == digest && other.Path == treePath) return candidate;
  }
}

}  // namespace nubix::swarm
