#include "store/prefix_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "chunks/chunk_geometry.h"
#include "support/temp_dir.h"
#include "utils/hash_file.h"

namespace nubix::store {
namespace {

using nubix::testing::TempDir;

constexpr std::int64_t SIZE = 4 * chunks::CHUNK_SIZE + 12345;  // five chunks, the last one short

// A file of SIZE random bytes on disk, and the chunks a digest has been told
// of, as a store would keep them.
struct Fixture {
  TempDir dir;
  std::string path = dir / "f";
  std::string content;
  std::mutex mu;
  std::set<std::int64_t> held;
  int readBacks = 0;

  Fixture() {
    std::mt19937_64 rng(7);
    content.resize(SIZE);
    for (auto& c : content) c = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string_view chunk(std::int64_t offset) const {
    return std::string_view(content).substr(offset, chunks::ChunkLength(SIZE, offset));
  }
  // Marks the chunk at `offset` held, then hands it to the digest.
  void write(prefixDigest& d, std::int64_t offset, bool failReads = false) {
    {
      std::lock_guard lock(mu);
      held.insert(offset);
    }
    d.Advance(
        offset, chunk(offset),
        [&](std::int64_t at) {
          std::lock_guard lock(mu);
          return held.count(at) == 1;
        },
        [&](std::int64_t at) -> Result<std::string> {
          std::lock_guard lock(mu);
          ++readBacks;
          if (failReads) return Fail("read failed");
          return std::string(chunk(at));
        });
  }
  std::string finish(prefixDigest& d) {
    int fd = ::open(path.c_str(), O_RDONLY);
    auto digest = d.Finish(fd, path);
    ::close(fd);
    EXPECT_TRUE(digest.has_value());
    return digest.value_or("");
  }
};

// Whatever the order of the chunks, the digest is the whole file's; chunks
// that continue the prefix as they come are never read back.
TEST(PrefixDigest, IsTheWholeFilesInAnyOrderAndReadsBackOnlyWhatCameEarly) {
  const std::int64_t C = chunks::CHUNK_SIZE;
  struct Case {
    const char* what;
    std::vector<std::int64_t> order;
    int readBacks;
    bool failReads = false;
  };
  const Case cases[] = {
      {"in order", {0, C, 2 * C, 3 * C, 4 * C}, 0},
      {"in reverse", {4 * C, 3 * C, 2 * C, C, 0}, 4},
      {"the first last", {C, 2 * C, 3 * C, 4 * C, 0}, 4},
      {"two swapped", {0, 2 * C, C, 3 * C, 4 * C}, 1},
      {"only some", {0, 2 * C, C}, 1},
      {"nothing", {}, 0},
      {"reads back that fail, tried again by each later write", {2 * C, 0, C, 3 * C, 4 * C}, 3, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    prefixDigest d(SIZE);
    for (auto offset : c.order) f.write(d, offset, c.failReads);
    EXPECT_EQ(f.finish(d), *utils::XXHashFile(f.path)) << c.what;
    EXPECT_EQ(f.readBacks, c.readBacks) << c.what;
  }
}

TEST(PrefixDigest, ResetForgetsWhatWasTaken) {
  Fixture f;
  prefixDigest d(SIZE);
  f.write(d, 0);
  f.write(d, chunks::CHUNK_SIZE);
  d.Reset();
  std::ofstream(f.path, std::ios::binary | std::ios::in) << "changed";  // the file was fetched again
  EXPECT_EQ(f.finish(d), *utils::XXHashFile(f.path));
}

// Writers that finish at once each hand their chunk over; none waits on
// another's reads, and the digest still comes out whole.
TEST(PrefixDigest, ChunksWrittenAtOnceFromManyThreads) {
  for (int round = 0; round < 20; ++round) {
    Fixture f;
    prefixDigest d(SIZE);
    std::vector<std::thread> writers;
    for (std::int64_t offset = 0; offset < SIZE; offset += chunks::CHUNK_SIZE)
      writers.emplace_back([&, offset] { f.write(d, offset); });
    for (auto& w : writers) w.join();
    EXPECT_EQ(f.finish(d), *utils::XXHashFile(f.path)) << round;
  }
}

}  // namespace
}  // namespace nubix::store
