#pragma once
// Per-chunk digests of a file as a binary hash tree: each leaf is the SHA-256
// of one chunk (chunks/chunk_geometry.h), the leaf layer is padded with all-zero
// digests to a power of two, and each node above is the SHA-256 of its two
// children side by side. The root names the whole file; a range of leaves
// (a power of two of them, starting at a multiple of that count) is shown to
// belong to it by the uncle hashes from the range's own subtree up to the
// root, so that leaves can travel in pieces far below the frame limit.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace nubix::digests {

inline constexpr std::size_t DIGEST_SIZE = 32;
using Digest = std::array<std::uint8_t, DIGEST_SIZE>;

// The leaf of one chunk's bytes.
Digest ChunkLeaf(std::string_view chunk);

// The number of leaves of the padded layer: the smallest power of two that
// is at least `leaves` (1 for none).
std::int64_t TreeWidth(std::int64_t leaves);

// Whether [first, first+count) is a range whose proof can be given in a tree
// of `leaves` leaves: count a power of two no wider than the tree, first a
// multiple of it and a leaf of the file.
bool IsLeafRange(std::int64_t leaves, std::int64_t first, std::int64_t count);

// The leaves of the file that such a range holds (those past the file's last
// leaf are padding and never travel).
std::int64_t LeavesInRange(std::int64_t leaves, std::int64_t first, std::int64_t count);

// Whether `leaves` (LeavesInRange of them) at `first`, with `uncles` from the
// range's subtree upwards, lead to `root` in a tree of `total` leaves.
bool RangeHolds(const Digest& root, std::int64_t total, std::int64_t first, std::int64_t count,
                std::span<const Digest> leaves, std::span<const Digest> uncles);

// The whole tree of a file's leaves, every layer kept (twice the leaves'
// memory: 256 KiB for a file of 4 GiB), so that any range's proof is a walk
// up the layers. A file of no bytes has no tree.
class chunkTree {
 public:
  explicit chunkTree(std::vector<Digest> leaves);  // at least one

  const Digest& Root() const { return layers_.back().front(); }
  std::int64_t Leaves() const { return static_cast<std::int64_t>(layers_.front().size()); }
  std::span<const Digest> LeafLayer() const { return layers_.front(); }
  // The uncles of a range (IsLeafRange), nothing for any other.
  std::optional<std::vector<Digest>> Proof(std::int64_t first, std::int64_t count) const;

 private:
  Digest node(std::size_t level, std::int64_t index) const;

  // Each layer holds its nodes over the file's leaves; those right of them
  // are padding (pads_[level]).
  std::vector<std::vector<Digest>> layers_;
  std::vector<Digest> pads_;
};

}  // namespace nubix::digests
