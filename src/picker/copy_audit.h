#pragma once
// What is kept of a received file's copies that failed their check, so that
// once a copy verifies the links that sent bad data are known: each failed
// copy's chunk digests as they lay on disk and which live link supplied
// each chunk. Only the whole-file digest is known beforehand, so no link is
// blamed for a failed copy alone: a link is proven wrong for a chunk only
// when its chunk differs from the verified one.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "chunks/chunk_set.h"
#include "picker/picker.h"

namespace nubix::picker {

// Copies of one file fetched before it is reported failed and left as it is.
inline constexpr int MAX_COPIES = 3;
// Chunks a link is proven to have sent wrong before its link is cut.
inline constexpr std::int64_t MAX_WRONG_CHUNKS = 2;

struct failedCopy {
  std::vector<std::uint64_t> digests;  // XXH64 of each chunk, by index
  std::unordered_map<linkId, chunks::chunkSet> suppliers;
};

struct fileAudit {
  int failures = 0;
  std::vector<failedCopy> copies;
};

// The links of the failed copies whose chunks differ from those of the
// verified copy (`verified`, by index), with how many chunks each.
std::unordered_map<linkId, std::int64_t> provenWrong(const std::vector<failedCopy>& copies,
                                                     const std::vector<std::uint64_t>& verified);

// The chunks that two different links sent alike to failed copies, by each
// of those links: two members agreeing on a chunk are taken to hold it right.
std::unordered_map<linkId, chunks::chunkSet> agreedChunks(const std::vector<failedCopy>& copies);

}  // namespace nubix::picker
