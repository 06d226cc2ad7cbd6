// The leaf messages of the digests feature as a link takes them: whatever
// decodes encodes back to a text that decodes to the same message; a request
// is answered from a tree only for a range the tree can prove, and that
// answer holds against the tree's root; an answer is taken by a receiver's
// leaf layer only when it proves the layer's next range.
#include <cstdint>
#include <string>

#include "digests/chunk_tree.h"
#include "fuzz_check.h"
#include "swarm/leaf_layer.h"
#include "wire/leaf_messages.h"

using namespace nubix::digests;
using namespace nubix::wire;
using nubix::swarm::leafLayer;

namespace {

const chunkTree& fixedTree() {
  static const chunkTree tree = [] {
    std::vector<Digest> leaves;
    for (int i = 0; i < 5; ++i) leaves.push_back(ChunkLeaf(std::string(1, static_cast<char>('a' + i))));
    return chunkTree(std::move(leaves));
  }();
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto m = DecodeLeafMessage(simdjson::padded_string(text));
  if (!m) return 0;
  FUZZ_CHECK(m->count >= 1 && m->count <= MAX_LEAF_RANGE && m->first >= 0, "a range out of bounds decoded");
  FUZZ_CHECK(static_cast<std::int64_t>(m->leaves.size()) <= m->count, "more leaves than the count");
  auto again = DecodeLeafMessage(simdjson::padded_string(EncodeLeafMessage(*m)));
  FUZZ_CHECK(again.has_value(), "own encoding refused: %s", again.error().Message().c_str());
  FUZZ_CHECK(*again == *m, "the message changed on the way back");

  const chunkTree& tree = fixedTree();
  if (!m->answer) {
    auto proof = tree.Proof(m->first, m->count);
    FUZZ_CHECK(proof.has_value() == IsLeafRange(tree.Leaves(), m->first, m->count), "proof of a bad range");
    if (proof) {
      auto n = LeavesInRange(tree.Leaves(), m->first, m->count);
      auto leaves = tree.LeafLayer().subspan(static_cast<size_t>(m->first), static_cast<size_t>(n));
      FUZZ_CHECK(RangeHolds(tree.Root(), tree.Leaves(), m->first, m->count, leaves, *proof),
                 "a tree's own proof fails");
    }
    return 0;
  }
  leafLayer layer(tree.Root(), tree.Leaves());
  auto taken = layer.Take(*m);
  if (taken) {
    FUZZ_CHECK(layer.Complete(), "the whole range of a small file left leaves out");
    FUZZ_CHECK(layer.TakeTree()->Root() == tree.Root(), "taken leaves lead to another root");
  }
  return 0;
}
