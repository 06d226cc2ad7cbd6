/*
 * Checks chunkSet against plain ordered containers: the same chunk numbers go into both, then
 * contents, size and page count are compared. The page counts matter as much as the contents,
 * since they show that sparse sets take pages only where chunks lie and give them back once
 * emptied.
 */
#include "chunks/chunk_set.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace nubix::chunks {
namespace {

constexpr std::int64_t P = chunkSet::PAGE_CHUNKS;

// Keeps the order forEach visits in, so comparing with a sorted vector also checks that the order
// is ascending.
std::vector<std::int64_t> all(const chunkSet& s) {
  std::vector<std::int64_t> out;
  s.forEach([&](std::int64_t i) { out.push_back(i); });
  return out;
}

TEST(ChunkSet, HoldsWhatWasAddedInPagesOfWhatWasAdded) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> added;
    std::vector<std::int64_t> erased;
    std::size_t pages;
  };
  // Chunk i lies in page i / P: 3 and P + 3 take two pages, and erasing P + 3 leaves one. Erasing
  // P + 4 from {3} must not begin a page.
  const Case cases[] = {
      {"nothing", {}, {}, 0},
      {"a run within a page", {0, 1, 2, 63, 64, P - 1}, {}, 1},
      {"far apart", {0, 4194303, 7 * P + 5}, {}, 3},
      {"the last chunk of a 4 TiB file alone", {4194303}, {}, 1},
      {"added twice", {9, 9, 9}, {}, 1},
      {"a page emptied is freed", {3, P + 3}, {P + 3}, 1},
      {"erased what was never there", {3}, {4, P + 4}, 1},
      {"everything erased", {1, 2, 3 * P}, {3 * P, 2, 1}, 0},
  };
  for (const auto& c : cases) {
    chunkSet s;
    std::set<std::int64_t> want;
    for (auto i : c.added) {
      // Both report whether the number was new, so the second and third 9 must give false.
      EXPECT_EQ(s.insert(i), want.insert(i).second) << c.what;
    }
    for (auto i : c.erased) {
      EXPECT_EQ(s.erase(i), want.erase(i) == 1) << c.what;
    }
    EXPECT_EQ(all(s), std::vector<std::int64_t>(want.begin(), want.end())) << c.what;
    EXPECT_EQ(s.size(), static_cast<std::int64_t>(want.size())) << c.what;
    EXPECT_EQ(s.pageCount(), c.pages) << c.what;
    std::int64_t k = 0;
    for (auto i : want) {
      EXPECT_TRUE(s.contains(i)) << c.what;
      EXPECT_EQ(s.nth(k++), i) << c.what;
    }
    // Here k equals the size, one past the last index; for an empty set this asks for nth(0).
    EXPECT_FALSE(s.nth(k).has_value()) << c.what;
    EXPECT_FALSE(s.contains(5 * P + 1)) << c.what;
  }
}

TEST(ChunkSet, MovesWhatAMaskNames) {
  auto of = [](std::vector<std::int64_t> v) {
    chunkSet s;
    for (auto i : v) s.insert(i);
    return s;
  };
  for (bool drop : {false, true}) {
    // Only 2, 3 and 2 * P are in both from and mask. 4 and 9 * P are in the mask alone and must
    // not turn up in to; taking 2 * P empties its page in from, leaving two.
    chunkSet from = of({1, 2, 3, P + 1, 2 * P}), to = of({7}), mask = of({2, 3, 4, 2 * P, 9 * P});
    from.moveInto(drop ? nullptr : &to, mask);
    EXPECT_EQ(all(from), (std::vector<std::int64_t>{1, P + 1}));
    EXPECT_EQ(from.size(), 2);
    EXPECT_EQ(from.pageCount(), 2u);
    auto want = drop ? std::vector<std::int64_t>{7} : std::vector<std::int64_t>{2, 3, 7, 2 * P};
    EXPECT_EQ(all(to), want);
    EXPECT_EQ(to.size(), static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(to.pageCount(), drop ? 1u : 2u) << "no page begun for nothing";
  }
}

// A seeded file holds every chunk: added a word at a time, beside what the
// set held.
TEST(ChunkSet, TakesTheFirstChunksAtOnce) {
  // The counts lie on and around page borders; 2 * P + 65 fills two pages and 65 chunks of a
  // third.
  for (std::int64_t count : {std::int64_t{0}, std::int64_t{1}, std::int64_t{64}, P - 1, P, 2 * P + 65}) {
    chunkSet s;
    s.insert(3);
    s.insert(5 * P);
    s.insertFirst(count);
    std::vector<std::int64_t> want;
    for (std::int64_t i = 0; i < count; ++i) want.push_back(i);
    // From a count of 4 on, chunk 3 is already among the first chunks and must be counted once.
    if (count <= 3) want.push_back(3);
    want.push_back(5 * P);
    EXPECT_EQ(all(s), want) << count;
    EXPECT_EQ(s.size(), static_cast<std::int64_t>(want.size())) << count;
    EXPECT_EQ(s.nth(s.size() - 1), 5 * P) << count;
    s.clear();
    EXPECT_EQ(s.size(), 0) << count;
    EXPECT_FALSE(s.contains(0)) << count;
    EXPECT_EQ(s.pageCount(), 0u) << count;
  }
}

// Each set is changed after the copy, so pages shared between them would show in either direction.
TEST(ChunkSet, ACopyIsItsOwn) {
  chunkSet a;
  a.insert(5);
  chunkSet b = a;
  b.insert(6);
  a.erase(5);
  EXPECT_TRUE(b.contains(5));
  EXPECT_FALSE(a.contains(6));
  EXPECT_EQ(b.size(), 2);
}

}  // namespace
}  // namespace nubix::chunks
