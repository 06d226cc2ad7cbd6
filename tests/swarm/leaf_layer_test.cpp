/*
 * Feeds answers to a leafLayer that starts with just a tree's root and leaf count, and checks
 * which ones it takes. Each answer pairs leaves with a proof cut from a full chunkTree. Once the
 * ranges have been taken in order, the layer is complete and can hand over a tree of its own.
 */
#include "swarm/leaf_layer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "digests/chunk_tree.h"
#include "wire/leaf_messages.h"

namespace nubix::swarm {
namespace {

using wire::leafMessage;
using wire::MAX_LEAF_RANGE;

std::vector<digests::Digest> leavesOf(std::int64_t n) {
  std::vector<digests::Digest> leaves;
  for (std::int64_t i = 0; i < n; ++i) leaves.push_back(digests::ChunkLeaf("chunk " + std::to_string(i)));
  return leaves;
}

// A receiver's leaf layer takes only the range it asked for next, proved.
TEST(LeafLayer, TakesTheNextProvedRangeOnly) {
  const std::int64_t n = 5;
  auto leaves = leavesOf(n);
  digests::chunkTree tree(leaves);
  leafLayer layer(tree.Root(), n);
  ASSERT_EQ(layer.NextFirst(), 0);
  ASSERT_EQ(layer.RangeCount(), 8);  // one range: the whole padded layer
  // The count is 8, the padded width, but the message carries just the 5 real leaves; padding is
  // not sent.
  leafMessage answer{true, "f", 0, 8, leaves, *tree.Proof(0, 8)};

  struct Case {
    const char* what;
    std::function<void(leafMessage&)> change;
  } bad[] = {
      {"a leaf altered", [](leafMessage& m) { m.leaves[3][0] ^= 1; }},
      {"a leaf missing", [](leafMessage& m) { m.leaves.pop_back(); }},
      {"another range", [](leafMessage& m) { m.count = 4; }},
      {"an uncle too many", [](leafMessage& m) { m.proof.push_back(digests::Digest{}); }},
  };
  // Each change is made on a fresh copy. A refusal must leave the layer as it was, because the
  // unchanged answer still has to be taken after the loop.
  for (const auto& c : bad) {
    auto m = answer;
    c.change(m);
    EXPECT_FALSE(layer.Take(m)) << c.what;
    EXPECT_FALSE(layer.Complete());
  }
  ASSERT_TRUE(layer.Take(answer));
  EXPECT_TRUE(layer.Complete());
  EXPECT_FALSE(layer.Take(answer));  // every leaf held: nothing more is taken
  auto built = layer.TakeTree();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->Root(), tree.Root());
}

TEST(LeafLayer, LargeFilesComeInRangesFromTheStart) {
  const std::int64_t n = MAX_LEAF_RANGE + 3;
  auto leaves = leavesOf(n);
  digests::chunkTree tree(leaves);
  leafLayer layer(tree.Root(), n);
  ASSERT_EQ(layer.RangeCount(), MAX_LEAF_RANGE);
  auto rangeAt = [&](std::int64_t first) {
    // From first = MAX_LEAF_RANGE there are 3 leaves left, so count is 3, while the message still
    // names the full range width.
    auto count = digests::LeavesInRange(n, first, MAX_LEAF_RANGE);
    return leafMessage{true,
                       "f",
                       first,
                       MAX_LEAF_RANGE,
                       {leaves.begin() + first, leaves.begin() + first + count},
                       *tree.Proof(first, MAX_LEAF_RANGE)};
  };
  EXPECT_FALSE(layer.Take(rangeAt(MAX_LEAF_RANGE)));  // the second range before the first
  ASSERT_TRUE(layer.Take(rangeAt(0)));
  EXPECT_EQ(layer.NextFirst(), MAX_LEAF_RANGE);
  EXPECT_FALSE(layer.Complete());
  ASSERT_TRUE(layer.Take(rangeAt(MAX_LEAF_RANGE)));  // the end: three leaves, the rest padding
  EXPECT_TRUE(layer.Complete());
}

}  // namespace
}  // namespace nubix::swarm
