/*
 * Tests how failed copies are audited: provenWrong counts, per link, the chunks that differ from
 * the verified digests, and agreedChunks finds chunks that different links sent alike. Small
 * numbers stand in for links, and the helpers convert them to ids and back.
 */
#include "picker/copy_audit.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace nubix::picker {
namespace {

// The pointer refers to no object, so the code under test may only compare or hash it.
linkId L(int n) { return reinterpret_cast<linkId>(static_cast<std::uintptr_t>(n)); }

using ByLink = std::map<int, std::set<std::int64_t>>;

failedCopy copyOf(std::vector<std::uint64_t> digests, const ByLink& suppliers) {
  failedCopy c;
  c.digests = std::move(digests);
  for (const auto& [link, chunks] : suppliers)
    for (auto chunk : chunks) c.suppliers[L(link)].insert(chunk);
  return c;
}

// Turns ids back into numbers in an ordered map that compares directly with the expected one.
template <class Map>
std::map<int, typename Map::mapped_type> numbered(const Map& m) {
  std::map<int, typename Map::mapped_type> out;
  for (const auto& [link, v] : m) out[static_cast<int>(reinterpret_cast<std::uintptr_t>(link))] = v;
  return out;
}

// A link whose set is empty gets no entry here, so it equals a link that is missing.
ByLink chunksOf(const std::unordered_map<linkId, chunks::chunkSet>& m) {
  ByLink out;
  for (const auto& [link, chunks] : m)
    chunks.forEach([&, l = link](std::int64_t c) {
      out[static_cast<int>(reinterpret_cast<std::uintptr_t>(l))].insert(c);
    });
  return out;
}

// Chunk digests: 1 is right, 7 and 8 are junk.
TEST(CopyAudit, BlamesOnlyChunksThatDifferFromTheVerifiedCopy) {
  struct Case {
    const char* what;
    std::vector<failedCopy> copies;
    std::map<int, std::int64_t> wrong;  // chunks proven wrong, by link
    ByLink agreed;
  };
  const std::vector<std::uint64_t> verified{1, 1, 1, 1};
  // In the second case link 2 sent 7, 7 and later 8, which makes 3 wrong. Chunk 3 was 1 in both
  // copies, from link 1 and then link 3, so those two agree on it.
  const Case cases[] = {
      {"the junk sender of one copy, not the honest seed",
       {copyOf({7, 7, 7, 1}, {{2, {0, 1, 2}}, {1, {3}}})},
       {{2, 3}},
       {}},
      {"over two copies, and links that sent a chunk alike agree on it",
       {copyOf({7, 7, 1, 1}, {{2, {0, 1}}, {1, {2, 3}}}),
        copyOf({1, 1, 8, 1}, {{1, {0, 1}}, {2, {2}}, {3, {3}}})},
       {{2, 3}},
       {{1, {3}}, {3, {3}}}},
      {"alike from one link is no agreement",
       {copyOf({1, 1, 1, 7}, {{1, {0, 1, 2, 3}}}), copyOf({1, 1, 1, 7}, {{1, {0, 1, 2, 3}}})},
       {{1, 2}},
       {}},
      {"a chunk of no known supplier blames no one", {copyOf({7, 7, 7, 7}, {{1, {0}}})}, {{1, 1}}, {}},
      {"a copy that could not be read back", {copyOf({}, {{1, {0, 1}}})}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered(provenWrong(c.copies, verified)), c.wrong) << c.what;
    EXPECT_EQ(chunksOf(agreedChunks(c.copies)), c.agreed) << c.what;
  }
}

}  // namespace
}  // namespace nubix::picker
