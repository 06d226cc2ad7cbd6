// What a chunk store holds across opens and checks: the chunks found when a
// partial download is resumed, the digest check, and a copy that failed it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "store/chunk_store.h"
#include "store/store_fixture.h"
#include "support/file_content.h"
#include "utils/hash_file.h"

namespace nubix::store {
namespace {

// Resuming: the chunks of a partial download of the file (by its record)
// that hold a non-zero byte count as present.
TEST(ChunkStore, ResumeScan) {
  struct Case {
    const char* name;
    std::int64_t size;
    std::map<std::int64_t, std::int64_t> nonZeroBytes;  // offset -> byte set to 0x5a
    bool sparse;                                        // made by setting the length, else written out
    std::vector<std::int64_t> have;
  };
  const Case cases[] = {
      {"chunks 0 and 2 set", 3 * MiB, {{0, 1}, {2 * MiB + 17, 1}}, false, {0, 2 * MiB}},
      {"chunks 0 and 2 set, sparse", 3 * MiB, {{5, 1}, {3 * MiB - 1, 1}}, true, {0, 2 * MiB}},
      {"only the last short chunk", 5 * MiB / 2, {{5 * MiB / 2 - 1, 1}}, false, {2 * MiB}},
      {"last byte of a chunk", 2 * MiB, {{MiB - 1, 1}}, true, {0}},
      {"first byte of a chunk", 2 * MiB, {{MiB, 1}}, true, {MiB}},
      {"all zeros written out", 2 * MiB + 3, {}, false, {}},
      {"all holes", 64 * MiB, {}, true, {}},
      {"every chunk", MiB + 1, {{0, 1}, {MiB, 1}}, false, {0, MiB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir / "f.bin";
    {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      if (c.sparse) {
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
      } else {
        std::string zeros(static_cast<size_t>(c.size), '\0');
        ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), c.size);
      }
      for (auto [offset, n] : c.nonZeroBytes) {
        std::string bytes(static_cast<size_t>(n), '\x5a');
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), n);
      }
      ::close(fd);
    }
    markPartial(dir, "f.bin", someFile(c.size));
    std::string before = testing::ReadFileContent(path);
    auto opened = openAt(path, someFile(c.size));
    ASSERT_TRUE(opened);
    auto store = opened->store;
    EXPECT_TRUE(opened->resumed);
    EXPECT_EQ(store->Path(), path);
    bool complete = static_cast<std::int64_t>(c.have.size()) == chunks::ChunkCount(c.size);
    // A file found complete is checked at once; this one fails, so none of
    // its chunks counts.
    EXPECT_EQ(store->HaveOffsets(), complete ? std::vector<std::int64_t>{} : c.have);
    EXPECT_EQ(opened->verdict, complete ? Verdict::failed : Verdict::unchecked);
    EXPECT_EQ(testing::ReadFileContent(path), before) << "resuming changes nothing on disk";
  }
}

TEST(ChunkStore, VerifyHash) {
  TempDir dir;
  const std::int64_t size = MiB + 5;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->WriteChunk(0, chunkData(size, 0)));
  ASSERT_TRUE(store->WriteChunk(MiB, chunkData(size, MiB)));
  std::string digest = *utils::HashFile(store->Path(), "xxhash");
  std::string wrong = digest;
  wrong[7] ^= 1;

  struct Case {
    const char* name;
    std::string expected;
    bool match;
  };
  const Case cases[] = {
      {"one bit off", wrong, false}, {"longer", digest + '\0', false}, {"prefix", digest.substr(0, 4), false},
      {"empty", "", false},          {"right", digest, true},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(recordOf(dir, "f.bin")) << c.name << ": the record stays until the file is verified";
    auto verified = store->VerifyHash(c.expected);
    ASSERT_TRUE(verified) << c.name << ": " << verified.error().Message();
    EXPECT_EQ(*verified, c.match) << c.name;
  }
  EXPECT_EQ(entries(dir), std::set<std::string>{"f.bin"});

  fs::remove(store->Path());
  auto missing = store->VerifyHash(digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + store->Path() + ": no such file or directory");
}

// A copy that failed its check: its chunk digests are taken as it lies, then
// nothing of it counts, in the store or for a resumed download, and the
// record stays; fetched again, it verifies.
TEST(ChunkStore, AWithdrawnCopyCountsForNothing) {
  TempDir dir;
  const std::int64_t size = 2 * MiB + 5;
  std::string content;
  for (std::int64_t o = 0; o < size; o += MiB) content += chunkData(size, o);
  const FileIdentity file = fileOf(content);
  auto opened = openAt(dir / "f.bin", file);
  ASSERT_TRUE(opened);
  auto store = opened->store;
  for (std::int64_t o = 0; o < size; o += MiB)
    ASSERT_TRUE(store->WriteChunk(o, std::string(chunks::ChunkLength(size, o), 'J')));
  ASSERT_FALSE(*store->VerifyHash(file.hash));
  auto digests = store->ChunkDigests();
  ASSERT_TRUE(digests);
  ASSERT_EQ(digests->size(), 3u);
  EXPECT_EQ((*digests)[0], (*digests)[1]);
  EXPECT_NE((*digests)[1], (*digests)[2]) << "the last chunk is shorter";

  store->Withdraw();
  EXPECT_EQ(store->HeldChunks(), 0);
  EXPECT_FALSE(store->Complete());
  EXPECT_EQ(fs::file_size(dir / "f.bin"), static_cast<std::uintmax_t>(size));
  EXPECT_TRUE(recordOf(dir, "f.bin"));
  auto resumed = openAt(dir / "f.bin", file);
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->resumed);
  EXPECT_EQ(resumed->store->HeldChunks(), 0) << "a restart took withdrawn chunks for received";

  for (std::int64_t o = 0; o < size; o += MiB) ASSERT_TRUE(store->WriteChunk(o, chunkData(size, o)));
  EXPECT_TRUE(*store->VerifyHash(file.hash));
  EXPECT_FALSE(recordOf(dir, "f.bin"));
}

// A copy whose fetch moved to another claim (another digest): its record
// names the new digest, so that a restart that learns the file under it
// resumes the chunks received since, and one under the old digest takes the
// name as taken.
TEST(ChunkStore, ARecordRewrittenForAnotherDigestResumesUnderIt) {
  TempDir dir;
  const std::int64_t size = 2 * MiB + 5;
  std::string content;
  for (std::int64_t o = 0; o < size; o += MiB) content += chunkData(size, o);
  const FileIdentity moved = fileOf(content);
  FileIdentity first = moved;
  first.hash = "other!!!";
  auto opened = openAt(dir / "f.bin", first);
  ASSERT_TRUE(opened);
  opened->store->Withdraw();
  ASSERT_TRUE(opened->store->RecordFor(moved));
  ASSERT_TRUE(opened->store->WriteChunk(MiB, chunkData(size, MiB)));
  auto resumed = openAt(dir / "f.bin", moved);
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->resumed);
  EXPECT_EQ(resumed->store->Path(), dir / "f.bin");
  EXPECT_EQ(resumed->store->HaveOffsets(), std::vector<std::int64_t>{MiB});
  auto underOld = openAt(dir / "f.bin", first);
  ASSERT_TRUE(underOld);
  EXPECT_NE(underOld->store->Path(), dir / "f.bin") << "resumed under the digest it no longer has";
}

// A download of nubix's that holds every chunk at open counts as complete
// only once its digest matches; one that fails is fetched again, chunk by
// chunk, into the same file.
TEST(ChunkStore, CompleteAtOpenIsVerified) {
  const std::int64_t size = 2 * MiB + 7;
  std::string content(static_cast<size_t>(size), '\0');
  for (std::int64_t o = 0; o < size; o += MiB)
    content.replace(o, chunks::ChunkLength(size, o), chunkData(size, o));
  std::string corrupt = content;
  corrupt[MiB + 3] ^= 1;
  const FileIdentity file = fileOf(content);
  struct Case {
    const char* name;
    std::string onDisk;
    Verdict verdict;
    std::int64_t held;
  };
  const Case cases[] = {
      {"right content", content, Verdict::verified, 3},
      {"one byte off", corrupt, Verdict::failed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir / "f.bin", c.onDisk);
    markPartial(dir, "f.bin", file);
    auto opened = openAt(dir / "f.bin", file);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->resumed);
    EXPECT_EQ(opened->verdict, c.verdict);
    EXPECT_EQ(opened->store->HeldChunks(), c.held);
    EXPECT_EQ(testing::ReadFileContent(dir / "f.bin"), c.onDisk) << "opening writes nothing";
    // The record stays until the file is verified.
    EXPECT_EQ(recordOf(dir, "f.bin").has_value(), c.verdict == Verdict::failed);
    if (c.verdict != Verdict::failed) continue;
    for (std::int64_t o = 0; o < size; o += MiB)
      ASSERT_TRUE(opened->store->WriteChunk(o, chunkData(size, o)));
    EXPECT_EQ(opened->store->VerifyHash(file.hash), true);
    EXPECT_EQ(entries(dir), std::set<std::string>{"f.bin"});
  }
}

}  // namespace
}  // namespace nubix::store
