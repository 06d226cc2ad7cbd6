/*
 * Checks the JSON form of leafMessage both ways, then how a leafLayer uses such messages. Encoding
 * is compared with exact text, and decoding must give back an equal message or refuse the text.
 * The layer tests skip the JSON and pass messages straight to Take, which judges order and proof,
 * things the decoder does not check.
 */
#include "swarm/leaf_messages.h"

#include <gtest/gtest.h>

#include <functional>

#include "swarm/leaf_layer.h"
#include "swarm/message.h"

namespace nubix::swarm {
namespace {

// simdjson needs spare bytes after the text, which padded_string adds in its own copy. That copy
// lasts only for this call, so the returned message must own its data.
Result<leafMessage> decode(const std::string& text) {
  return DecodeLeafMessage(simdjson::padded_string(text));
}

std::vector<digests::Digest> leavesOf(std::int64_t n) {
  std::vector<digests::Digest> leaves;
  for (std::int64_t i = 0; i < n; ++i) leaves.push_back(digests::ChunkLeaf("chunk " + std::to_string(i)));
  return leaves;
}

TEST(LeafMessage, RequestAndAnswerTravelAndComeBack) {
  leafMessage request{false, "f1", 65536, 65536, {}, {}};
  EXPECT_EQ(EncodeLeafMessage(request),
            R"({"type":"nubixLeafRequest","fileId":"f1","nubixFirst":65536,"nubixCount":65536})");
  leafMessage answer{true, "f1", 2, 2, {digests::Digest{}, digests::Digest{}}, {digests::Digest{}}};
  // With one leaf all zeros and the other all 0xff, leaves that came back in the wrong order would
  // fail the comparison.
  answer.leaves[1].fill(0xff);
  for (const auto& m : {request, answer}) {
    auto text = EncodeLeafMessage(m);
    auto back = decode(text);
    ASSERT_TRUE(back) << text << ": " << back.error().Message();
    EXPECT_EQ(*back, m) << text;
    // A plain decoder takes either as a message of an unknown type.
    auto plain = DecodeMessageCopy(text);
    ASSERT_TRUE(plain) << text;
    EXPECT_FALSE(plain->Type == TypeManifest || plain->Type == TypeChunk);
  }
  // A request's leaves and proof are not read.
  auto withLeaves =
      decode(R"({"type":"nubixLeafRequest","fileId":"f1","nubixFirst":65536,"nubixCount":65536,)"
             R"("nubixLeaves":"AAAA","nubixProof":"AAAA"})");
  // "AAAA" is base64 for 3 bytes, not a whole digest, so decoding would fail if either field were
  // read.
  ASSERT_TRUE(withLeaves) << withLeaves.error().Message();
  EXPECT_EQ(*withLeaves, request);
}

TEST(LeafMessage, RefusesWhatBreaksTheLayout) {
  // The 88 characters are 22 groups of four: 21 give 3 bytes each and the padded last one gives 1,
  // so 64 bytes or two digests of 32.
  const std::string twoLeaves = std::string(86, 'A') + "==";  // 64 zero bytes
  const std::vector<std::string> cases = {
      R"({"type":"nubixLeafRequest","fileId":"f","nubixFirst":0,"nubixCount":0})",
      R"({"type":"nubixLeafRequest","fileId":"f","nubixFirst":0,"nubixCount":65537})",
      R"({"type":"nubixLeafRequest","fileId":"f","nubixFirst":-1,"nubixCount":1})",
      R"({"type":"nubixLeafRequest","fileId":"f","nubixFirst":0,"nubixCount":"1"})",
      R"({"type":"manifest","fileId":"f","nubixFirst":0,"nubixCount":1})",
      // leaves that are not whole digests, more leaves than the count
      R"({"type":"nubixLeaves","fileId":"f","nubixFirst":0,"nubixCount":1,"nubixLeaves":"AAAA"})",
      R"({"type":"nubixLeaves","fileId":"f","nubixFirst":0,"nubixCount":1,"nubixLeaves":")" + twoLeaves +
          R"("})",
      R"({"type":"nubixLeaves","fileId":"f","nubixFirst":0,"nubixCount":1,"nubixProof":"!!!!"})",
  };
  for (const auto& bad : cases) EXPECT_FALSE(decode(bad)) << bad;
  // Two leaves fit a count of two.
  EXPECT_TRUE(decode(R"({"type":"nubixLeaves","fileId":"f","nubixFirst":0,"nubixCount":2,"nubixLeaves":")" +
                     twoLeaves + R"("})"));
}

// A receiver's leaf layer takes only the range it asked for next, proved.
TEST(LeafLayer, TakesTheNextProvedRangeOnly) {
  const std::int64_t n = 5;
  auto leaves = leavesOf(n);
  digests::chunkTree tree(leaves);
  leafLayer layer(tree.Root(), n);
  ASSERT_EQ(layer.NextFirst(), 0);
  ASSERT_EQ(layer.RangeCount(), 8);  // one range: the whole padded layer
  leafMessage answer{true, "f", 0, 8, leaves, *tree.Proof(0, 8)};

  // The altered leaf leads to another root, four leaves are too few for a range holding five, and
  // a count of 4 is not the RangeCount of 8. A range as wide as the padded layer has the tree's
  // root as its own, so it needs no uncle and one extra must be refused.
  struct Case {
    const char* what;
    std::function<void(leafMessage&)> change;
  } bad[] = {
      {"a leaf altered", [](leafMessage& m) { m.leaves[3][0] ^= 1; }},
      {"a leaf missing", [](leafMessage& m) { m.leaves.pop_back(); }},
      {"another range", [](leafMessage& m) { m.count = 4; }},
      {"an uncle too many", [](leafMessage& m) { m.proof.push_back(digests::Digest{}); }},
  };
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
  // Three leaves past one full range force a second, mostly padded one.
  const std::int64_t n = MAX_LEAF_RANGE + 3;
  auto leaves = leavesOf(n);
  digests::chunkTree tree(leaves);
  leafLayer layer(tree.Root(), n);
  ASSERT_EQ(layer.RangeCount(), MAX_LEAF_RANGE);
  auto rangeAt = [&](std::int64_t first) {
    auto count = digests::LeavesInRange(n, first, MAX_LEAF_RANGE);
    return leafMessage{true,
                       "f",
                       first,
                       MAX_LEAF_RANGE,
                       {leaves.begin() + first, leaves.begin() + first + count},
                       *tree.Proof(first, MAX_LEAF_RANGE)};
  };
  // The proof is valid for this range, so its place in the order is the reason to refuse it; the
  // same message is taken below once the first range is in.
  EXPECT_FALSE(layer.Take(rangeAt(MAX_LEAF_RANGE)));  // the second range before the first
  ASSERT_TRUE(layer.Take(rangeAt(0)));
  EXPECT_EQ(layer.NextFirst(), MAX_LEAF_RANGE);
  EXPECT_FALSE(layer.Complete());
  ASSERT_TRUE(layer.Take(rangeAt(MAX_LEAF_RANGE)));  // the end: three leaves, the rest padding
  EXPECT_TRUE(layer.Complete());
}

}  // namespace
}  // namespace nubix::swarm
