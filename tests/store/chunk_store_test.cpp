// The chunk store of one file: written and read chunk by chunk, refused when
// misused, failing when the file goes, seeded without disk, and shared by
// many stores and tasks.
#include "store/chunk_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "store/store_fixture.h"
#include "support/file_content.h"

namespace nubix::store {
namespace {

// Fresh files: created at full size without data beside their record,
// filled chunk by chunk in any order, complete after exactly their chunk
// count of distinct writes, and finished (the record gone) once verified.
TEST(ChunkStore, FreshFileFilledInAnyOrder) {
  for (std::int64_t size : {5 * MiB / 2, MiB, MiB + 1, std::int64_t{0}, std::int64_t{1}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    std::string expected(static_cast<size_t>(size), '\0');
    for (std::int64_t o = 0; o < size; o += MiB) {
      std::string data = chunkData(size, o);
      expected.replace(static_cast<size_t>(o), data.size(), data);
    }
    const FileIdentity file = fileOf(expected);
    auto opened = openAt(dir / "f.bin", file);
    ASSERT_TRUE(opened);
    auto store = opened->store;
    EXPECT_FALSE(opened->resumed);
    EXPECT_EQ(store->Path(), dir / "f.bin");
    struct stat st {};
    ASSERT_EQ(::stat(store->Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~0022u);
    EXPECT_GE(st.st_blocks * 512, size) << "its blocks are reserved";
    EXPECT_EQ(testing::ReadFileContent(store->Path()), std::string(static_cast<size_t>(size), '\0'))
        << "sized without writing";
    EXPECT_TRUE(store->HaveOffsets().empty());
    EXPECT_EQ(store->Complete(), size == 0);
    // An empty file is complete at open, and so verified at once.
    EXPECT_EQ(opened->verdict, size == 0 ? Verdict::verified : Verdict::unchecked);
    if (size > 0) {
      EXPECT_EQ(recordOf(dir, "f.bin"), (PartRecord{file, st.st_ino}));
      EXPECT_EQ(entries(dir), (std::set<std::string>{"f.bin", ".f.bin.nubix-part"}));
    }

    // Last chunk first, then the rest ascending.
    std::vector<std::int64_t> order;
    for (std::int64_t o = 0; o < size; o += MiB) order.push_back(o);
    if (!order.empty()) std::rotate(order.begin(), order.end() - 1, order.end());
    for (size_t i = 0; i < order.size(); ++i) {
      std::int64_t o = order[i];
      EXPECT_FALSE(store->Complete());
      EXPECT_FALSE(store->HasChunk(o));
      std::string data = chunkData(size, o);
      ASSERT_TRUE(store->WriteChunk(o, data));
      EXPECT_TRUE(store->HasChunk(o));
      auto back = store->ReadChunk(o);
      ASSERT_TRUE(back) << back.error().Message();
      EXPECT_EQ(*back, data);
      EXPECT_EQ(store->HaveOffsets().size(), i + 1);
      EXPECT_EQ(store->HeldChunks(), static_cast<std::int64_t>(i + 1));
    }
    EXPECT_TRUE(store->Complete());
    std::vector<std::int64_t> ascending = order;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(store->HaveOffsets(), ascending);
    EXPECT_EQ(testing::ReadFileContent(store->Path()), expected);
    EXPECT_EQ(store->VerifyHash(file.hash), true);
    EXPECT_EQ(entries(dir), std::set<std::string>{"f.bin"}) << "the record goes once the file is verified";
  }
}

TEST(ChunkStore, SameChunkTwiceCountsOnce) {
  TempDir dir;
  const std::int64_t size = 5 * MiB / 2;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->WriteChunk(MiB, chunkData(size, MiB)));
  ASSERT_TRUE(store->WriteChunk(MiB, chunkData(size, MiB)));
  ASSERT_TRUE(store->WriteChunk(0, chunkData(size, 0)));
  EXPECT_EQ(store->HaveOffsets(), (std::vector<std::int64_t>{0, MiB}));
  EXPECT_FALSE(store->Complete());
}

TEST(ChunkStore, MisuseIsRefusedNotRecorded) {
  TempDir dir;
  const std::int64_t size = 5 * MiB / 2;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->WriteChunk(2 * MiB, std::string(10, 'x')));  // the last chunk holds half a MiB
  EXPECT_FALSE(store->WriteChunk(1, std::string(MiB, 'x')));
  EXPECT_FALSE(store->WriteChunk(3 * MiB, std::string(MiB, 'x')));
  EXPECT_FALSE(store->ReadChunk(-MiB));
  EXPECT_TRUE(store->HaveOffsets().empty());
  EXPECT_EQ(testing::ReadFileContent(store->Path()), std::string(static_cast<size_t>(size), '\0'));
}

// Read straight into a chunk's blocks: the parts get the chunk's bytes in
// order; parts that do not hold exactly the chunk are refused.
TEST(ChunkStore, ReadIntoParts) {
  TempDir dir;
  const std::int64_t size = 5 * MiB / 2;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);
  for (std::int64_t o : {std::int64_t{0}, 2 * MiB}) ASSERT_TRUE(store->WriteChunk(o, chunkData(size, o)));
  struct Case {
    std::int64_t offset;
    std::vector<std::size_t> parts;
    bool ok;
  };
  const std::vector<Case> cases = {
      {0, {MiB}, true},
      {0, {MiB / 4, MiB / 2, MiB / 4}, true},
      {2 * MiB, {MiB / 4, MiB / 4}, true},  // the last chunk holds half a MiB
      {0, {MiB / 2}, false},
      {2 * MiB, {MiB}, false},
      {MiB + 1, {MiB}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> buffers;
    for (std::size_t n : c.parts) buffers.emplace_back(n, '?');
    std::vector<std::span<char>> spans(buffers.begin(), buffers.end());
    auto read = store->ReadChunkInto(c.offset, spans);
    ASSERT_EQ(read.has_value(), c.ok) << "offset " << c.offset << ", " << c.parts.size() << " parts";
    if (!c.ok) continue;
    std::string joined;
    for (const auto& b : buffers) joined += b;
    EXPECT_EQ(joined, chunkData(size, c.offset))
        << "offset " << c.offset << ", " << c.parts.size() << " parts";
  }
}

TEST(ChunkStore, RemovedOrShrunkFileFails) {
  TempDir dir;
  const std::int64_t size = 3 * MiB;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->WriteChunk(0, chunkData(size, 0)));

  ASSERT_EQ(::truncate(store->Path().c_str(), MiB + 10), 0);
  auto shortRead = store->ReadChunk(MiB);
  ASSERT_FALSE(shortRead);
  EXPECT_EQ(shortRead.error().Message(), "read " + store->Path() + ": unexpected end of file");

  fs::remove(store->Path());
  auto write = store->WriteChunk(MiB, chunkData(size, MiB));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().Message(), "open " + store->Path() + ": no such file or directory");
  EXPECT_FALSE(store->HasChunk(MiB));
  EXPECT_EQ(store->HaveOffsets(), std::vector<std::int64_t>{0});
  auto read = store->ReadChunk(0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "open " + store->Path() + ": no such file or directory");
  EXPECT_FALSE(fs::exists(store->Path())) << "writing never creates the file";
}

TEST(ChunkStore, SeededHoldsEverythingWithoutDisk) {
  TempDir dir;
  struct Case {
    std::int64_t size;
    std::int64_t count;
  };
  // 10 GiB spans several pages of the chunk set.
  const Case cases[] = {{0, 0}, {1, 1}, {5 * MiB / 2, 3}, {10240 * MiB, 10240}, {10240 * MiB + 1, 10241}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto store = SeededChunkStore(dir / "absent.bin", c.size);
    EXPECT_TRUE(store->Complete());
    std::vector<std::int64_t> offsets = store->HaveOffsets();
    ASSERT_EQ(static_cast<std::int64_t>(offsets.size()), c.count);
    for (std::int64_t i = 0; i < c.count; ++i) ASSERT_EQ(offsets[i], i * MiB);
    if (c.count > 0) {
      EXPECT_TRUE(store->HasChunk((c.count - 1) * MiB));
    }
    EXPECT_FALSE(store->HasChunk(c.count * MiB));
    EXPECT_FALSE(store->HasChunk(-MiB));
  }
  EXPECT_FALSE(fs::exists(dir / "absent.bin"));
}

// A file is given its disk blocks at open, so that the files being received
// fit together or fail then: one larger than the free space (a peer may
// announce any size) is refused, naming what it needs, and nothing of it stays.
TEST(ChunkStore, FileThatDoesNotFitIsRefusedAtOpen) {
  TempDir dir;
  const std::int64_t size = std::int64_t{1} << 43;  // 8 TiB
  auto opened = OpenChunkStore(dir / "huge.bin", FileIdentity{"id", size, "hash"});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(ErrorKind::no_space));
  const std::string want = "not enough space for " + (dir / "huge.bin") + ": it needs 8.0 TB and ";
  EXPECT_EQ(opened.error().Message().rfind(want, 0), 0u) << opened.error().Message();
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(ChunkStore, OpenFailures) {
  TempDir dir;
  std::string inMissing = dir / "missing/notes.txt";
  auto missing = OpenChunkStore(inMissing, someFile(10));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (dir / "missing") + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  auto negative = OpenChunkStore(dir / "neg.bin", someFile(-1));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().Message(), "truncate " + (dir / "neg.bin") + ": invalid argument");
  EXPECT_TRUE(entries(dir).empty()) << "the file and record made by the failed open are removed again";
}

// A link put in place of a received file after it was opened is not
// followed: reads, writes and the digest fail, and what it points to stays.
TEST(ChunkStore, ALinkPutInPlaceOfTheFileIsNotFollowed) {
  TempDir dir, outside;
  const std::string victim(static_cast<size_t>(MiB), 'v');
  writeFile(outside / "victim", victim);
  auto store = openStore(dir / "f.bin", MiB);
  ASSERT_TRUE(store);
  fs::remove(dir / "f.bin");
  fs::create_symlink(outside / "victim", dir / "f.bin");
  auto written = store->WriteChunk(0, chunkData(MiB, 0));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().Message().find("open " + (dir / "f.bin")), std::string::npos)
      << written.error().Message();
  EXPECT_FALSE(store->HasChunk(0));
  EXPECT_FALSE(store->ReadChunk(0));
  EXPECT_FALSE(store->VerifyHash("12345678"));
  EXPECT_EQ(testing::ReadFileContent(outside / "victim"), victim);
}

// Received files keep one handle open per output folder, however many there are.
TEST(ChunkStore, StoresOfOneFolderShareOneHandle) {
  auto openHandles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  TempDir dir;
  auto before = openHandles();
  std::vector<std::shared_ptr<ChunkStore>> stores;
  for (int i = 0; i < 500; ++i) stores.push_back(openStore(dir / ("f" + std::to_string(i)), 10));
  for (auto& store : stores) ASSERT_TRUE(store && store->WriteChunk(0, std::string(10, 'x')));
  EXPECT_EQ(openHandles(), before + 1);
  stores.clear();
  EXPECT_EQ(openHandles(), before);
}

TEST(ChunkStore, MissingBytes) {
  TempDir dir;
  const std::int64_t size = 2 * MiB + 10;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->MissingBytes(), size);
  ASSERT_TRUE(store->WriteChunk(2 * MiB, chunkData(size, 2 * MiB)));
  EXPECT_EQ(store->MissingBytes(), 2 * MiB);
  ASSERT_TRUE(store->WriteChunk(0, chunkData(size, 0)));
  EXPECT_EQ(store->MissingBytes(), MiB);
  EXPECT_EQ(SeededChunkStore(dir / "s", size)->MissingBytes(), 0);
}

// Several tasks write different chunks of one file at once while others read
// the chunk set; run under ThreadSanitizer as well.
TEST(ChunkStore, ConcurrentWritesOfDifferentChunks) {
  TempDir dir;
  const int threads = 8;
  const std::int64_t perThread = 4;
  const std::int64_t size = threads * perThread * MiB - 123;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    size_t last = 0;
    while (!done) {
      size_t now = store->HaveOffsets().size();
      if (now < last) ++failures;  // the set only grows
      last = now;
      store->HasChunk(0);
      store->Complete();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      // Interleaved: thread t writes chunks t, t + threads, ...
      for (std::int64_t i = 0; i < perThread; ++i) {
        std::int64_t offset = (t + i * threads) * MiB;
        if (!store->WriteChunk(offset, chunkData(size, offset))) ++failures;
        if (!store->HasChunk(offset)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(store->Complete());
  EXPECT_EQ(static_cast<std::int64_t>(store->HaveOffsets().size()), chunks::ChunkCount(size));
  std::string content = testing::ReadFileContent(store->Path());
  ASSERT_EQ(static_cast<std::int64_t>(content.size()), size);
  for (std::int64_t o = 0; o < size; o += MiB) {
    ASSERT_EQ(content.compare(static_cast<size_t>(o), static_cast<size_t>(chunks::ChunkLength(size, o)),
                              chunkData(size, o)),
              0)
        << o;
  }
}

}  // namespace
}  // namespace nubix::store
