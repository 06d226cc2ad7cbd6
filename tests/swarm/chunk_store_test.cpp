#include "swarm/chunk_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "swarm/alternative_name.h"
#include "swarm/chunk_geometry.h"
#include "utils/hash_file.h"

namespace nubix::swarm {
namespace {

namespace fs = std::filesystem;
using nubix::testing::TempDir;
constexpr std::int64_t MiB = CHUNK_SIZE;

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Distinct, non-zero content for the chunk at offset of a file of size.
std::string chunkData(std::int64_t size, std::int64_t offset) {
  std::string data(static_cast<size_t>(ChunkLength(size, offset)), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(1 + (offset / MiB * 7 + i) % 251);
  return data;
}

std::shared_ptr<ChunkStore> openStore(const std::string& path, std::int64_t size) {
  auto store = OpenChunkStore(path, size);
  EXPECT_TRUE(store) << store.error().Message();
  return store ? *store : nullptr;
}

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

// Fresh files: created at full size without data, filled chunk by chunk in
// any order, complete after exactly their chunk count of distinct writes.
TEST(ChunkStore, FreshFileFilledInAnyOrder) {
  for (std::int64_t size : {5 * MiB / 2, MiB, MiB + 1, std::int64_t{0}, std::int64_t{1}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    auto store = openStore(dir / "f.bin", size);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Path(), dir / "f.bin");
    struct stat st {};
    ASSERT_EQ(::stat(store->Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~0022u);
    EXPECT_EQ(st.st_blocks, 0) << "sized by setting the length, not by writing";
    EXPECT_TRUE(store->HaveOffsets().empty());
    EXPECT_EQ(store->Complete(), size == 0);

    // Last chunk first, then the rest ascending.
    std::vector<std::int64_t> order;
    for (std::int64_t o = 0; o < size; o += MiB) order.push_back(o);
    if (!order.empty()) std::rotate(order.begin(), order.end() - 1, order.end());
    std::string expected(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < order.size(); ++i) {
      std::int64_t o = order[i];
      EXPECT_FALSE(store->Complete());
      EXPECT_FALSE(store->HasChunk(o));
      std::string data = chunkData(size, o);
      ASSERT_TRUE(store->WriteChunk(o, data));
      EXPECT_TRUE(store->HasChunk(o));
      expected.replace(static_cast<size_t>(o), data.size(), data);
      auto back = store->ReadChunk(o);
      ASSERT_TRUE(back) << back.error().Message();
      EXPECT_EQ(*back, data);
      EXPECT_EQ(store->HaveOffsets().size(), i + 1);
    }
    EXPECT_TRUE(store->Complete());
    std::vector<std::int64_t> ascending = order;
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(store->HaveOffsets(), ascending);
    EXPECT_EQ(readFile(store->Path()), expected);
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
  EXPECT_EQ(readFile(store->Path()), std::string(static_cast<size_t>(size), '\0'));
}

// Resuming: the chunks of an existing file of the right size that hold a
// non-zero byte count as present.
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
    std::string before = readFile(path);
    auto store = openStore(path, c.size);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Path(), path);
    EXPECT_EQ(store->HaveOffsets(), c.have);
    EXPECT_EQ(store->Complete(), static_cast<std::int64_t>(c.have.size()) == ChunkCount(c.size));
    EXPECT_EQ(readFile(path), before) << "resuming changes nothing on disk";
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
      {"right", digest, true},
      {"one bit off", wrong, false},
      {"longer", digest + '\0', false},
      {"prefix", digest.substr(0, 4), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    auto verified = store->VerifyHash(c.expected);
    ASSERT_TRUE(verified) << c.name << ": " << verified.error().Message();
    EXPECT_EQ(*verified, c.match) << c.name;
  }

  fs::remove(store->Path());
  auto missing = store->VerifyHash(digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + store->Path() + ": no such file or directory");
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

// A peer may announce any size; what the store keeps follows the chunks held.
TEST(ChunkStore, FarChunkOfHugeSparseFile) {
  TempDir dir;
  const std::int64_t size = std::int64_t{1} << 40;  // 1 TiB, sparse
  auto store = openStore(dir / "huge.bin", size);
  ASSERT_TRUE(store);
  const std::int64_t last = size - MiB;
  ASSERT_TRUE(store->WriteChunk(last, chunkData(size, last)));
  EXPECT_TRUE(store->HasChunk(last));
  EXPECT_FALSE(store->HasChunk(last - MiB));
  EXPECT_EQ(store->HaveOffsets(), std::vector<std::int64_t>{last});

  // Resuming skips the holes instead of reading a terabyte of zeros.
  auto resumed = openStore(dir / "huge.bin", size);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->HaveOffsets(), std::vector<std::int64_t>{last});
}

TEST(ChunkStore, OpenFailures) {
  TempDir dir;
  std::string inMissing = dir / "missing/notes.txt";
  auto missing = OpenChunkStore(inMissing, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (dir / "missing") + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  auto negative = OpenChunkStore(dir / "neg.bin", -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().Message(), "truncate " + (dir / "neg.bin") + ": invalid argument");
  EXPECT_FALSE(fs::exists(dir / "neg.bin")) << "a file made by the failed open is removed again";
}

TEST(ReceivePath, AlternativeNames) {
  struct Case {
    const char* path;
    int n;
    const char* alternative;
  };
  const Case cases[] = {
      {"notes.txt", 1, "notes (1).txt"},
      {"notes.txt", 2, "notes (2).txt"},
      {"notes", 1, "notes (1)"},
      {".bashrc", 1, ".bashrc (1)"},
      {".config.json", 3, ".config (3).json"},
      {"..x", 1, "..x (1)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"out/notes.txt", 12, "out/notes (12).txt"},
      {"out.d/notes", 1, "out.d/notes (1)"},
      {"/abs/.d/.bashrc", 1, "/abs/.d/.bashrc (1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(alternativePath(c.path, c.n), c.alternative) << c.path;
}

// What stands at the wanted name and beside it decides where the download
// goes; nothing that was there is changed.
TEST(ReceivePath, OpenChoosesAndSparesOtherFiles) {
  const std::int64_t size = 5 * MiB / 2;
  enum Kind { file, folder, dangling, linkOut };  // linkOut: a link to a file outside, of the right size
  struct Entry {
    std::string name;
    Kind kind;
    std::int64_t length = 0;  // for files: content of that many bytes
  };
  struct Case {
    const char* name;
    std::string wanted;
    std::vector<Entry> existing;
    std::string chosen;
    std::vector<std::int64_t> have;  // after opening
  };
  // A file of the right size holds chunk 1 only.
  const Case cases[] = {
      {"nothing there", "notes.txt", {}, "notes.txt", {}},
      {"other size", "notes.txt", {{"notes.txt", file, 100}}, "notes (1).txt", {}},
      {"right size resumed", "notes.txt", {{"notes.txt", file, size}}, "notes.txt", {MiB}},
      {"right-size alternative resumed",
       "notes.txt",
       {{"notes.txt", file, 100}, {"notes (1).txt", file, size}},
       "notes (1).txt",
       {MiB}},
      {"two other sizes",
       "notes.txt",
       {{"notes.txt", file, 100}, {"notes (1).txt", file, 0}},
       "notes (2).txt",
       {}},
      {"gap in the alternatives",
       "notes.txt",
       {{"notes.txt", file, 1}, {"notes (2).txt", file, 1}},
       "notes (1).txt",
       {}},
      {"no extension", "notes", {{"notes", file, size + 1}}, "notes (1)", {}},
      {"dot-file", ".bashrc", {{".bashrc", file, 3}}, ".bashrc (1)", {}},
      {"folder of that name", "notes.txt", {{"notes.txt", folder}}, "notes (1).txt", {}},
      {"dangling link", "notes.txt", {{"notes.txt", dangling}}, "notes (1).txt", {}},
      {"link to a file outside", "notes.txt", {{"notes.txt", linkOut}}, "notes (1).txt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, outside;
    const std::string outsideContent(static_cast<size_t>(size), 'o');
    writeFile(outside / "target", outsideContent);
    std::map<std::string, std::string> contents;
    for (const Entry& e : c.existing) {
      if (e.kind == folder) fs::create_directory(dir / e.name);
      if (e.kind == dangling) fs::create_symlink(dir / "nowhere", dir / e.name);
      if (e.kind == linkOut) fs::create_symlink(outside / "target", dir / e.name);
      if (e.kind != file) continue;
      std::string content(static_cast<size_t>(e.length), '\0');
      if (e.length == size) {
        content.replace(MiB, 10, "0123456789");
      } else {
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
      }
      writeFile(dir / e.name, content);
      contents[e.name] = content;
    }

    int folderFd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folderFd, 0);
    auto choice = chooseReceiveName(folderFd, dir / c.wanted, size);
    ::close(folderFd);
    ASSERT_TRUE(choice) << choice.error().Message();
    EXPECT_EQ(choice->path, dir / c.chosen);
    EXPECT_EQ(choice->name, c.chosen);
    EXPECT_EQ(choice->exists, contents.count(c.chosen) > 0);

    auto store = openStore(dir / c.wanted, size);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Path(), dir / c.chosen);
    EXPECT_EQ(fs::file_size(store->Path()), static_cast<std::uintmax_t>(size));
    EXPECT_EQ(store->HaveOffsets(), c.have);
    for (const auto& [name, content] : contents) EXPECT_EQ(readFile(dir / name), content) << name;
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a dangling link is not followed";
    EXPECT_EQ(readFile(outside / "target"), outsideContent) << "a link is not followed";
    // Exactly the chosen file was added.
    size_t entries = std::distance(fs::directory_iterator(dir.path), fs::directory_iterator());
    EXPECT_EQ(entries, c.existing.size() + (contents.count(c.chosen) ? 0 : 1));
  }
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
  EXPECT_EQ(readFile(outside / "victim"), victim);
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

TEST(ReceivePath, GivesUpWhenEveryNameIsTaken) {
  TempDir dir;
  writeFile(dir / "n.txt", "x");
  for (int n = 1; n <= RECEIVE_PATH_ALTERNATIVES; ++n) writeFile(alternativePath(dir / "n.txt", n), "x");
  auto store = OpenChunkStore(dir / "n.txt", 2);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().Message(), "could not find a name to receive " + (dir / "n.txt") +
                                         " under: it and its 999 alternatives hold other files");
  size_t entries = std::distance(fs::directory_iterator(dir.path), fs::directory_iterator());
  EXPECT_EQ(entries, static_cast<size_t>(RECEIVE_PATH_ALTERNATIVES + 1));
  EXPECT_EQ(readFile(dir / "n.txt"), "x");

  // One byte more is the right size for the original: resumed.
  auto resumed = openStore(dir / "n.txt", 1);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->Path(), dir / "n.txt");
  EXPECT_TRUE(resumed->Complete());
}

// Links announcing one file at once open its store at the same time: they
// share the one path and none of them steps aside to an alternative name.
TEST(ReceivePath, SimultaneousOpensShareThePath) {
  const std::int64_t size = 3 * MiB;
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    std::vector<std::shared_ptr<ChunkStore>> stores(4);
    std::vector<std::thread> openers;
    for (auto& s : stores) openers.emplace_back([&] { s = openStore(dir / "f.bin", size); });
    for (auto& t : openers) t.join();
    for (auto& s : stores) {
      ASSERT_TRUE(s);
      EXPECT_EQ(s->Path(), dir / "f.bin");
    }
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << round;
  }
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
  EXPECT_EQ(static_cast<std::int64_t>(store->HaveOffsets().size()), ChunkCount(size));
  std::string content = readFile(store->Path());
  ASSERT_EQ(static_cast<std::int64_t>(content.size()), size);
  for (std::int64_t o = 0; o < size; o += MiB) {
    ASSERT_EQ(content.compare(static_cast<size_t>(o), static_cast<size_t>(ChunkLength(size, o)),
                              chunkData(size, o)),
              0)
        << o;
  }
}

}  // namespace
}  // namespace nubix::swarm
