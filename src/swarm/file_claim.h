#pragma once
// What a link claims of a file it offers: its whole-file digest and, from a
// peer of the "digests" feature, the root of its hash tree. A received file
// is fetched against one claim at a time, from the links whose claims agree
// with it; no claim bars a link for good.

#include <string>

#include "chunks/chunk_set.h"
#include "wire/message.h"

namespace nubix::swarm {

struct fileClaim {
  std::string hash;
  std::string root;  // empty: none given (a plain peer, or one still without the leaves)
  bool operator==(const fileClaim&) const = default;
};

// Whether chunks from a link that makes `theirs` may go into a copy fetched
// against `fetched`: the same digest, and not two roots that differ.
inline bool Agrees(const fileClaim& fetched, const fileClaim& theirs) {
  return fetched.hash == theirs.hash &&
         (fetched.root.empty() || theirs.root.empty() || fetched.root == theirs.root);
}

// A link's claim of a file that disagrees with the one the file is fetched
// against, and the chunks it announced of it meanwhile (by index), for the
// day the fetch moves to its claim.
struct otherClaim {
  fileClaim claim;
  chunks::chunkSet held;
};

}  // namespace nubix::swarm
