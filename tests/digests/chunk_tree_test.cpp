#include "digests/chunk_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubix::digests {
namespace {

std::vector<Digest> leavesOf(std::int64_t n) {
  std::vector<Digest> leaves;
  for (std::int64_t i = 0; i < n; ++i) leaves.push_back(ChunkLeaf("chunk " + std::to_string(i)));
  return leaves;
}

// The root as the layout says, with the padding written out: the leaf layer
// filled with zero digests to a power of two, each node the digest of its
// two children side by side.
Digest referenceRoot(std::vector<Digest> layer) {
  std::size_t width = 1;
  while (width < layer.size()) width *= 2;
  layer.resize(width, Digest{});
  while (layer.size() > 1) {
    std::vector<Digest> above;
    for (std::size_t i = 0; i < layer.size(); i += 2) {
      std::string both(reinterpret_cast<const char*>(layer[i].data()), DIGEST_SIZE);
      both.append(reinterpret_cast<const char*>(layer[i + 1].data()), DIGEST_SIZE);
      above.push_back(ChunkLeaf(both));
    }
    layer = std::move(above);
  }
  return layer.front();
}

std::vector<Digest> slice(const std::vector<Digest>& leaves, std::int64_t first, std::int64_t count) {
  auto n = LeavesInRange(static_cast<std::int64_t>(leaves.size()), first, count);
  return {leaves.begin() + first, leaves.begin() + first + n};
}

// One chunk, odd and even counts, and counts just past a power of two, where
// the last ranges end in padding.
class ChunkTreeTest : public ::testing::TestWithParam<std::int64_t> {};
INSTANTIATE_TEST_SUITE_P(Counts, ChunkTreeTest, ::testing::Values(1, 2, 3, 5, 8, 9, 17));

TEST_P(ChunkTreeTest, RootIsThatOfThePaddedLayer) {
  auto leaves = leavesOf(GetParam());
  chunkTree tree(leaves);
  EXPECT_EQ(tree.Root(), referenceRoot(leaves));
  EXPECT_EQ(tree.Leaves(), GetParam());
  if (GetParam() == 1) {
    EXPECT_EQ(tree.Root(), leaves.front());
  }
}

TEST_P(ChunkTreeTest, EveryAlignedRangeProvesAndNoAlteredOneDoes) {
  const std::int64_t n = GetParam();
  auto leaves = leavesOf(n);
  chunkTree tree(leaves);
  for (std::int64_t count = 1; count <= TreeWidth(n); count *= 2) {
    for (std::int64_t first = 0; first < n; first += count) {
      SCOPED_TRACE("range " + std::to_string(first) + "+" + std::to_string(count));
      auto proof = tree.Proof(first, count);
      ASSERT_TRUE(proof);
      auto part = slice(leaves, first, count);
      EXPECT_TRUE(RangeHolds(tree.Root(), n, first, count, part, *proof));

      auto badLeaf = part;
      badLeaf.back()[7] ^= 1;
      EXPECT_FALSE(RangeHolds(tree.Root(), n, first, count, badLeaf, *proof));
      Digest badRoot = tree.Root();
      badRoot[0] ^= 0x80;
      EXPECT_FALSE(RangeHolds(badRoot, n, first, count, part, *proof));
      for (std::size_t u = 0; u < proof->size(); ++u) {
        auto badUncle = *proof;
        badUncle[u][31] ^= 1;
        EXPECT_FALSE(RangeHolds(tree.Root(), n, first, count, part, badUncle));
      }
      if (!proof->empty()) {
        std::vector<Digest> shortProof(proof->begin(), proof->end() - 1);
        EXPECT_FALSE(RangeHolds(tree.Root(), n, first, count, part, shortProof));
      }
      auto oneShort = part;
      oneShort.pop_back();
      EXPECT_FALSE(RangeHolds(tree.Root(), n, first, count, oneShort, *proof));
      // The same leaves claimed at another place of the tree.
      if (first + count < n) {
        EXPECT_FALSE(RangeHolds(tree.Root(), n, first + count, count, part, *proof));
      }
    }
  }
}

TEST(ChunkTree, RangesThatCannotBeProvedAreRefused) {
  chunkTree tree(leavesOf(5));  // width 8
  struct Case {
    std::int64_t first, count;
  } cases[] = {{0, 3}, {1, 2}, {5, 1}, {-1, 1}, {0, 16}, {0, 0}, {8, 8}};
  for (auto c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
    EXPECT_FALSE(IsLeafRange(5, c.first, c.count));
    EXPECT_FALSE(tree.Proof(c.first, c.count));
    EXPECT_FALSE(RangeHolds(tree.Root(), 5, c.first, c.count, {}, {}));
  }
}

}  // namespace
}  // namespace nubix::digests
