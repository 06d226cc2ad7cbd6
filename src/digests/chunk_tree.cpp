#include "digests/chunk_tree.h"

#include <openssl/sha.h>

#include <algorithm>
#include <bit>

namespace nubix::digests {
namespace {

Digest parent(const Digest& left, const Digest& right) {
  std::array<std::uint8_t, 2 * DIGEST_SIZE> both;
  std::copy(left.begin(), left.end(), both.begin());
  std::copy(right.begin(), right.end(), both.begin() + DIGEST_SIZE);
  Digest out;
  ::SHA256(both.data(), both.size(), out.data());
  return out;
}

// The layer above `below`, whose nodes past its end are `pad`.
std::vector<Digest> layerAbove(std::span<const Digest> below, const Digest& pad) {
  std::vector<Digest> above((below.size() + 1) / 2);
  for (std::size_t i = 0; i < above.size(); ++i) {
    const Digest& right = 2 * i + 1 < below.size() ? below[2 * i + 1] : pad;
    above[i] = parent(below[2 * i], right);
  }
  return above;
}

int levelsOf(std::int64_t width) { return std::countr_zero(static_cast<std::uint64_t>(width)); }

}  // namespace

Digest ChunkLeaf(std::string_view chunk) {
  Digest out;
  ::SHA256(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size(), out.data());
  return out;
}

std::int64_t TreeWidth(std::int64_t leaves) {
  return leaves <= 1 ? 1 : static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint64_t>(leaves)));
}

bool IsLeafRange(std::int64_t leaves, std::int64_t first, std::int64_t count) {
  return count > 0 && std::has_single_bit(static_cast<std::uint64_t>(count)) && count <= TreeWidth(leaves) &&
         first >= 0 && first < leaves && first % count == 0;
}

std::int64_t LeavesInRange(std::int64_t leaves, std::int64_t first, std::int64_t count) {
  return std::min(count, leaves - first);
}

bool RangeHolds(const Digest& root, std::int64_t total, std::int64_t first, std::int64_t count,
                std::span<const Digest> leaves, std::span<const Digest> uncles) {
  if (!IsLeafRange(total, first, count)) return false;
  if (static_cast<std::int64_t>(leaves.size()) != LeavesInRange(total, first, count)) return false;
  const int rangeLevels = levelsOf(count);
  if (static_cast<int>(uncles.size()) != levelsOf(TreeWidth(total)) - rangeLevels) return false;
  // The range's own subtree, padded where the file's leaves end.
  Digest pad{};
  std::vector<Digest> layer(leaves.begin(), leaves.end());
  for (int level = 0; level < rangeLevels; ++level) {
    layer = layerAbove(layer, pad);
    pad = parent(pad, pad);
  }
  Digest at = layer.front();
  std::int64_t index = first / count;
  for (const Digest& uncle : uncles) {
    at = index % 2 == 0 ? parent(at, uncle) : parent(uncle, at);
    index /= 2;
  }
  return at == root;
}

chunkTree::chunkTree(std::vector<Digest> leaves) {
  const int levels = levelsOf(TreeWidth(static_cast<std::int64_t>(leaves.size())));
  pads_.push_back(Digest{});
  layers_.push_back(std::move(leaves));
  for (int level = 0; level < levels; ++level) {
    layers_.push_back(layerAbove(layers_.back(), pads_.back()));
    pads_.push_back(parent(pads_.back(), pads_.back()));
  }
}

Digest chunkTree::node(std::size_t level, std::int64_t index) const {
  const auto& layer = layers_[level];
  return index < static_cast<std::int64_t>(layer.size()) ? layer[static_cast<std::size_t>(index)]
                                                         : pads_[level];
}

std::optional<std::vector<Digest>> chunkTree::Proof(std::int64_t first, std::int64_t count) const {
  if (!IsLeafRange(Leaves(), first, count)) return std::nullopt;
  std::vector<Digest> uncles;
  std::int64_t index = first / count;
  for (std::size_t level = static_cast<std::size_t>(levelsOf(count)); level + 1 < layers_.size(); ++level) {
    uncles.push_back(node(level, index ^ 1));
    index /= 2;
  }
  return uncles;
}

}  // namespace nubix::digests
