#pragma once
// The messages of the "digests" feature (extension.h) that carry a file's
// leaves (digests/chunk_tree.h), one range at a time: a request names the range, an
// answer holds its leaves and the uncles that prove them against the root.
//
//   {"type":"nubixLeafRequest","fileId":"…","nubixFirst":0,"nubixCount":65536}
//   {"type":"nubixLeaves","fileId":"…","nubixFirst":0,"nubixCount":65536,
//    "nubixLeaves":"<base64 of 32 bytes a leaf>","nubixProof":"<base64 of 32 bytes an uncle>"}
//
// They go only to a peer that announced "digests". A range holds at most
// MAX_LEAF_RANGE leaves: an answer stays near 2.7 MiB of text, far below the
// frame limit, while the largest file (4,194,304 chunks) takes 64 of them.

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "digests/chunk_tree.h"
#include "error/error.h"

namespace nubix::wire {

inline constexpr std::string_view TypeLeafRequest = "nubixLeafRequest";
inline constexpr std::string_view TypeLeaves = "nubixLeaves";
inline constexpr std::int64_t MAX_LEAF_RANGE = 65536;
// Uncles of a range: at most the height of the largest file's tree.
inline constexpr std::size_t MAX_PROOF_LENGTH = 64;

struct leafMessage {
  bool answer = false;  // "nubixLeaves"; else a request
  std::string fileId;
  std::int64_t first = 0;
  std::int64_t count = 0;
  std::vector<digests::Digest> leaves;  // answers only (a request's are ignored)
  std::vector<digests::Digest> proof;   // answers only
  bool operator==(const leafMessage&) const = default;
};

// Whether a message of type `type` is one of these.
inline bool IsLeafMessage(std::string_view type) { return type == TypeLeafRequest || type == TypeLeaves; }

// The JSON text of a request or an answer.
std::string EncodeLeafMessage(const leafMessage& m);

// A message of either type; fails on a type that is neither, a count out of
// 1 to MAX_LEAF_RANGE, a negative first leaf, more leaves than the count, more
// than MAX_PROOF_LENGTH uncles or digests that are not whole.
Result<leafMessage> DecodeLeafMessage(simdjson::padded_string_view text);

}  // namespace nubix::wire
