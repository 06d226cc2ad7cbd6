// The chunks of a file: how many, where each starts and how long it is.
#include "chunks/chunk_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nubix::chunks {
namespace {

constexpr std::int64_t MiB = CHUNK_SIZE;

TEST(ChunkGeometry, CountsAndLengths) {
  struct Case {
    std::int64_t size;
    std::vector<std::int64_t> lengths;  // of the chunks at 0, 1 MiB, 2 MiB, ...
  };
  const Case cases[] = {
      {-5, {}},
      {0, {}},
      {1, {1}},
      {MiB - 1, {MiB - 1}},
      {MiB, {MiB}},
      {MiB + 1, {MiB, 1}},
      {5 * MiB / 2, {MiB, MiB, MiB / 2}},
      {3 * MiB, {MiB, MiB, MiB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(ChunkCount(c.size), static_cast<std::int64_t>(c.lengths.size()));
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      std::int64_t offset = static_cast<std::int64_t>(i) * MiB;
      EXPECT_TRUE(IsChunkOffset(c.size, offset));
      EXPECT_EQ(ChunkLength(c.size, offset), c.lengths[i]);
      EXPECT_EQ(ChunkNumber(offset), static_cast<std::int64_t>(i) + 1);
    }
    // The first offset past the last chunk starts none.
    std::int64_t past = ChunkCount(c.size) * MiB;
    EXPECT_FALSE(IsChunkOffset(c.size, past));
    EXPECT_EQ(ChunkLength(c.size, past), 0);
  }
}

TEST(ChunkGeometry, OffsetsThatStartNoChunk) {
  const std::int64_t size = 5 * MiB / 2;
  for (std::int64_t offset :
       {std::int64_t{-1}, -MiB, std::int64_t{1}, MiB - 1, MiB + 1, 3 * MiB, INT64_MIN}) {
    EXPECT_FALSE(IsChunkOffset(size, offset)) << offset;
    EXPECT_EQ(ChunkLength(size, offset), 0) << offset;
  }
}

}  // namespace
}  // namespace nubix::chunks
