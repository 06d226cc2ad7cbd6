#pragma once
// The digests of a file to seed, taken in one read of it: its XXH64 digest
// (utils/hash_file.h), which every peer is given, and the hash tree of its
// chunks (chunk_tree.h), which peers that announced "digests" are given.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "digests/chunk_tree.h"
#include "error/error.h"

namespace nubix::digests {

struct seedDigests {
  std::string hash;                       // the 8-byte XXH64 digest
  std::shared_ptr<const chunkTree> tree;  // null for a file of no bytes, or when not asked for
};

// The digests of the file at `path`; its tree only when `withTree` is set.
// `read`, when given, is told of each block's bytes as they are taken.
Result<seedDigests> DigestSeedFile(const std::string& path, bool withTree,
                                   const std::function<void(std::int64_t)>& read = {});

}  // namespace nubix::digests
