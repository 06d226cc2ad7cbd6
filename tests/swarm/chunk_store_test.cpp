/*
 * Checks how a received file is kept on disk: the arithmetic of its chunks, the store that writes,
 * reads and verifies them, the choice of a name to receive under, and the record that marks a file
 * as a partial download. Most tests build a FileIdentity, open a store for it in a temporary
 * folder, and compare both the store's answers and the folder's entries. The record ties the parts
 * together: it is written beside a new file, lets a later open resume that file, and goes once the
 * digest matches.
 */
#include "swarm/chunk_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "support/file_content.h"
#include "support/temp_dir.h"
#include "swarm/alternative_name.h"
#include "swarm/chunk_geometry.h"
#include "swarm/part_record.h"
#include "utils/hash_file.h"

namespace nubix::swarm {
namespace {

namespace fs = std::filesystem;
using nubix::testing::TempDir;
// Offsets and sizes below are written in this unit. The record text expected further down, with
// size 5242880 for 5 * MiB, fixes it at 1048576 bytes.
constexpr std::int64_t MiB = CHUNK_SIZE;

void writeFile(const std::string& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Distinct, non-zero content for the chunk at offset of a file of size.
std::string chunkData(std::int64_t size, std::int64_t offset) {
  // Each byte is 1 plus a remainder below 251, so it lies between 1 and 251 and is never zero; a
  // resumed store takes a chunk for present by its non-zero bytes. The chunk number shifts the
  // pattern by 7: chunk 0 starts with 1, chunk 1 with 8, chunk 2 with 15, so a chunk written at
  // the wrong offset shows up in a comparison.
  std::string data(static_cast<size_t>(ChunkLength(size, offset)), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(1 + (offset / MiB * 7 + i) % 251);
  return data;
}

// The 8-byte digest of `content`, read back from a file as the store reads it.
std::string digestOf(const std::string& content) {
  TempDir dir;
  writeFile(dir / "content", content);
  return *utils::HashFile(dir / "content", "xxhash");
}

// A file whose content is `content`, as a manifest describes it.
FileIdentity fileOf(const std::string& content) {
  // The id depends on the length alone, so two contents of the same length get the same id and
  // differ only in their digest.
  return FileIdentity{"id-of-" + std::to_string(content.size()), static_cast<std::int64_t>(content.size()),
                      digestOf(content)};
}

// A file of `size` bytes whose content no test completes.
FileIdentity someFile(std::int64_t size) { return FileIdentity{"some-id", size, "digest!!"}; }

// A failed open is recorded as a test failure but does not end the test, so callers check the
// result before they use the store. Tests that want the open to fail call OpenChunkStore directly.
Result<OpenedStore> openAt(const std::string& path, const FileIdentity& file) {
  auto opened = OpenChunkStore(path, file);
  EXPECT_TRUE(opened) << opened.error().Message();
  return opened;
}

// Keeps only the store and drops the resumed flag and the verdict; null when the open failed. The
// identity depends on nothing but the size, so opening the same path twice with one size resumes
// the first download.
std::shared_ptr<ChunkStore> openStore(const std::string& path, std::int64_t size) {
  auto opened = openAt(path, someFile(size));
  return opened ? opened->store : nullptr;
}

// The folder's handle for calls that take one.
struct Folder {
  explicit Folder(const TempDir& dir) : fd(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~Folder() { ::close(fd); }
  int fd;
};

// lstat looks at the entry itself, so a symbolic link gives its own inode and a dangling one still
// has an inode to give.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Marks the file at dir/name as a partial download of `file`, as nubix does
// when it creates one.
void markPartial(const TempDir& dir, const std::string& name, const FileIdentity& file) {
  // The record holds the inode the file has now, so the file must exist already and must not be
  // replaced afterwards, or the record no longer belongs to it. A failed assertion here returns
  // from this helper only, not from the test.
  Folder folder(dir);
  ASSERT_TRUE(writePartRecord(folder.fd, dir / name, PartRecord{file, inodeOf(dir / name)}));
}

std::optional<PartRecord> recordOf(const TempDir& dir, const std::string& name) {
  Folder folder(dir);
  return readPartRecord(folder.fd, dir / name);
}

// The entries of the folder, hidden ones included.
std::set<std::string> entries(const TempDir& dir) {
  // Comparing the whole set, not just looking for one name, also catches temporary files and
  // records left behind.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.insert(e.path().filename().string());
  return names;
}

TEST(ChunkGeometry, CountsAndLengths) {
  struct Case {
    std::int64_t size;
    std::vector<std::int64_t> lengths;  // of the chunks at 0, 1 MiB, 2 MiB, ...
  };
  // The sizes sit on and beside the chunk boundaries. 5 * MiB / 2 is 2621440 bytes: two full
  // chunks and one of 524288. A negative size counts as no chunks, like an empty file.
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
      // Chunk numbers start at 1, so offset 0 is chunk 1 and offset 2 * MiB is chunk 3.
      EXPECT_EQ(ChunkNumber(offset), static_cast<std::int64_t>(i) + 1);
    }
    // The first offset past the last chunk starts none.
    std::int64_t past = ChunkCount(c.size) * MiB;
    // For the sizes -5 and 0 this offset is 0 itself, so a file without content has no chunk even
    // at its start.
    EXPECT_FALSE(IsChunkOffset(c.size, past));
    EXPECT_EQ(ChunkLength(c.size, past), 0);
  }
}

TEST(ChunkGeometry, OffsetsThatStartNoChunk) {
  // Two kinds of wrong offset: 1, MiB - 1 and MiB + 1 lie inside the file but between chunk
  // starts, while -MiB, 3 * MiB and INT64_MIN are whole multiples of the chunk size outside the
  // file. A check of the remainder alone would accept the second kind. The length for such an
  // offset is 0, not the distance to the next boundary.
  const std::int64_t size = 5 * MiB / 2;
  for (std::int64_t offset :
       {std::int64_t{-1}, -MiB, std::int64_t{1}, MiB - 1, MiB + 1, 3 * MiB, INT64_MIN}) {
    EXPECT_FALSE(IsChunkOffset(size, offset)) << offset;
    EXPECT_EQ(ChunkLength(size, offset), 0) << offset;
  }
}

// Fresh files: created at full size without data beside their record,
// filled chunk by chunk in any order, complete after exactly their chunk
// count of distinct writes, and finished (the record gone) once verified.
TEST(ChunkStore, FreshFileFilledInAnyOrder) {
  for (std::int64_t size : {5 * MiB / 2, MiB, MiB + 1, std::int64_t{0}, std::int64_t{1}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    // The whole content is put together before the store is opened, because the identity passed to
    // the open already carries its digest.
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
    // 0644 & ~0022 is again 0644: the owner may write the file, group and others may only read it.
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~0022u);
    EXPECT_EQ(st.st_blocks, 0) << "sized by setting the length, not by writing";
    EXPECT_TRUE(store->HaveOffsets().empty());
    EXPECT_EQ(store->Complete(), size == 0);
    // An empty file is complete at open, and so verified at once.
    EXPECT_EQ(opened->verdict, size == 0 ? Verdict::verified : Verdict::unchecked);
    // The record is looked for only when something is left to receive; an empty file has passed
    // its check during the open, and a verified file has no record.
    if (size > 0) {
      EXPECT_EQ(recordOf(dir, "f.bin"), (PartRecord{file, st.st_ino}));
      EXPECT_EQ(entries(dir), (std::set<std::string>{"f.bin", ".f.bin.nubix-part"}));
    }

    // Last chunk first, then the rest ascending.
    std::vector<std::int64_t> order;
    for (std::int64_t o = 0; o < size; o += MiB) order.push_back(o);
    // The rotation moves the last element to the front: {0, 1 MiB, 2 MiB} becomes {2 MiB, 0, 1
    // MiB}. Writing the last chunk first shows that progress is not taken from the highest offset
    // written. The guard is needed for size 0, where end() - 1 would point before the start of an
    // empty vector.
    if (!order.empty()) std::rotate(order.begin(), order.end() - 1, order.end());
    for (size_t i = 0; i < order.size(); ++i) {
      std::int64_t o = order[i];
      // Asked before each write, this holds up to the last one: the store must not count as
      // complete while a single chunk is missing.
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
    // The offsets come back in ascending order, whatever the order of the writes was.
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
  // Three writes were made and the file has three chunks, but only two different ones are held. A
  // store that counted writes instead of chunks would call itself complete here.
  EXPECT_FALSE(store->Complete());
}

TEST(ChunkStore, MisuseIsRefusedNotRecorded) {
  TempDir dir;
  const std::int64_t size = 5 * MiB / 2;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->WriteChunk(2 * MiB, std::string(10, 'x')));  // the last chunk holds half a MiB
  // The length is that of a full chunk, so the offset alone is wrong: 1 starts no chunk, and 3 *
  // MiB on the next line lies past the end, where a write would make the file longer.
  EXPECT_FALSE(store->WriteChunk(1, std::string(MiB, 'x')));
  EXPECT_FALSE(store->WriteChunk(3 * MiB, std::string(MiB, 'x')));
  EXPECT_FALSE(store->ReadChunk(-MiB));
  EXPECT_TRUE(store->HaveOffsets().empty());
  // Comparing with exactly `size` zero bytes shows both that no refused write reached the disk and
  // that none changed the file's length.
  EXPECT_EQ(testing::ReadFileContent(store->Path()), std::string(static_cast<size_t>(size), '\0'));
}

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
  // The bytes are placed where a scan could miss them or count them for the wrong chunk. Byte MiB
  // - 1 is the last of chunk 0 and byte MiB the first of chunk 1; 2 * MiB + 17 is neither the
  // first nor the last byte of chunk 2. Zeros that were written out and holes must give the same
  // answer: nothing present.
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
      // A sparse file consists of holes until bytes are written into it; the other branch
      // allocates real zeros. Both read back the same, so the scan is tried on each.
      if (c.sparse) {
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
      } else {
        std::string zeros(static_cast<size_t>(c.size), '\0');
        ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), c.size);
      }
      // The second number is the length of a run: {5, 1} writes one byte of 0x5a at offset 5.
      for (auto [offset, n] : c.nonZeroBytes) {
        std::string bytes(static_cast<size_t>(n), '\x5a');
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), n);
      }
      ::close(fd);
    }
    // Without this record the open would take a file of the right size for somebody else's and
    // receive under "f (1).bin" instead. It is written after the file is made, since it needs the
    // file's inode.
    markPartial(dir, "f.bin", someFile(c.size));
    std::string before = testing::ReadFileContent(path);
    auto opened = openAt(path, someFile(c.size));
    ASSERT_TRUE(opened);
    auto store = opened->store;
    EXPECT_TRUE(opened->resumed);
    EXPECT_EQ(store->Path(), path);
    // True only for "every chunk", where both chunks of a file of MiB + 1 bytes are found. The
    // digest given by someFile does not match that content, so the check at open fails and the
    // expected set becomes empty.
    bool complete = static_cast<std::int64_t>(c.have.size()) == ChunkCount(c.size);
    // A file found complete is checked at once; this one fails, so none of
    // its chunks counts.
    EXPECT_EQ(store->HaveOffsets(), complete ? std::vector<std::int64_t>{} : c.have);
    EXPECT_EQ(opened->verdict, complete ? Verdict::failed : Verdict::unchecked);
    EXPECT_EQ(testing::ReadFileContent(path), before) << "resuming changes nothing on disk";
  }
}

TEST(ChunkStore, RemovedOrShrunkFileFails) {
  TempDir dir;
  const std::int64_t size = 3 * MiB;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->WriteChunk(0, chunkData(size, 0)));

  // Leaves 10 bytes of the chunk at MiB, so reading it meets the end of the file. That chunk was
  // never written through the store: the read goes to the disk all the same and reports what it
  // finds there.
  ASSERT_EQ(::truncate(store->Path().c_str(), MiB + 10), 0);
  auto shortRead = store->ReadChunk(MiB);
  ASSERT_FALSE(shortRead);
  EXPECT_EQ(shortRead.error().Message(), "read " + store->Path() + ": unexpected end of file");

  fs::remove(store->Path());
  // The store opens the file by its name for a call, so a removal shows at the next read or write,
  // as a failed open.
  auto write = store->WriteChunk(MiB, chunkData(size, MiB));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().Message(), "open " + store->Path() + ": no such file or directory");
  // A failed write adds nothing to the set, and chunk 0 stays in it although the file is gone: the
  // set tells which writes succeeded, not what the disk holds now.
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
  // Changes the last of the eight bytes, so a comparison that stopped early would take this digest
  // for the right one.
  wrong[7] ^= 1;

  struct Case {
    const char* name;
    std::string expected;
    bool match;
  };
  // The matching digest has to come last: a match removes the record, and the loop expects the
  // record to be there before every check. The nine-byte and four-byte digests agree with the
  // right one as far as the shorter of the two goes, so the lengths must be compared too.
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
  // A file that cannot be opened gives an error, not a result of false, so a caller can tell
  // "could not check" from "wrong content".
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
    ASSERT_TRUE(store->WriteChunk(o, std::string(ChunkLength(size, o), 'J')));
  // Every chunk is held, yet the content is wrong. The mismatch alone withdraws nothing: the
  // digests can still be taken from the file before Withdraw is called.
  ASSERT_FALSE(*store->VerifyHash(file.hash));
  auto digests = store->ChunkDigests();
  ASSERT_TRUE(digests);
  // 2 * MiB + 5 bytes make three chunks. The first two are full and filled with the same letter,
  // so their digests are equal; the third has 5 bytes and gets another one.
  ASSERT_EQ(digests->size(), 3u);
  EXPECT_EQ((*digests)[0], (*digests)[1]);
  EXPECT_NE((*digests)[1], (*digests)[2]) << "the last chunk is shorter";

  store->Withdraw();
  EXPECT_EQ(store->HeldChunks(), 0);
  EXPECT_FALSE(store->Complete());
  // The file keeps its full length and its record, which a later open needs to recognise it as a
  // download to resume.
  EXPECT_EQ(fs::file_size(dir / "f.bin"), static_cast<std::uintmax_t>(size));
  EXPECT_TRUE(recordOf(dir, "f.bin"));
  // A second store on the same path takes the part of a restarted process: it starts from the file
  // and the record, without the chunk set the first store has in memory.
  auto resumed = openAt(dir / "f.bin", file);
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->resumed);
  EXPECT_EQ(resumed->store->HeldChunks(), 0) << "a restart took withdrawn chunks for received";

  // The first store is still usable after the withdrawal: it takes the same offsets again, and the
  // right content then passes the check that failed before.
  for (std::int64_t o = 0; o < size; o += MiB) ASSERT_TRUE(store->WriteChunk(o, chunkData(size, o)));
  EXPECT_TRUE(*store->VerifyHash(file.hash));
  EXPECT_FALSE(recordOf(dir, "f.bin"));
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
    // The path names a file that does not exist, which shows that making a seeded store and asking
    // for its chunks does not need the file; the last line of the test checks that none was
    // created.
    auto store = SeededChunkStore(dir / "absent.bin", c.size);
    EXPECT_TRUE(store->Complete());
    std::vector<std::int64_t> offsets = store->HaveOffsets();
    ASSERT_EQ(static_cast<std::int64_t>(offsets.size()), c.count);
    for (std::int64_t i = 0; i < c.count; ++i) ASSERT_EQ(offsets[i], i * MiB);
    // With no chunks the offset asked for would be -MiB, which the line after the guard expects to
    // be absent.
    if (c.count > 0) {
      EXPECT_TRUE(store->HasChunk((c.count - 1) * MiB));
    }
    // The first offset past the end; for the empty file this is offset 0.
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
  // The file has 1048576 chunks and this is the start of the last one. Only that chunk gets real
  // data, so the file takes up little more than 1 MiB on a file system that supports holes.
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
  // The message names the missing folder, not the file in it, and opening does not create folders
  // on the way.
  auto missing = OpenChunkStore(inMissing, someFile(10));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (dir / "missing") + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // Here the failure comes later than in the first case: the file exists by the time its length is
  // set, and setting it to -1 is refused. The empty folder checked below shows that the failed
  // open has cleaned up after itself.
  auto negative = OpenChunkStore(dir / "neg.bin", someFile(-1));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().Message(), "truncate " + (dir / "neg.bin") + ": invalid argument");
  EXPECT_TRUE(entries(dir).empty()) << "the file and record made by the failed open are removed again";
}

TEST(ReceivePath, AlternativeNames) {
  struct Case {
    const char* path;
    int n;
    const char* alternative;
  };
  // The number goes before the last extension of the file name, so "archive.tar.gz" becomes
  // "archive.tar (1).gz". Leading dots start no extension: "..x" and ".bashrc" get the number at
  // the end, while ".config.json" is split at its second dot. Dots in the folder part, as in
  // "out.d/notes", do not count.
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
  // A file of the right size holds chunk 1 only; "finished" is the whole file.
  std::string partial(static_cast<size_t>(size), '\0');
  partial.replace(MiB, 10, "0123456789");
  std::string finished(static_cast<size_t>(size), '\0');
  for (std::int64_t o = 0; o < size; o += MiB) finished.replace(o, ChunkLength(size, o), chunkData(size, o));
  const FileIdentity file = fileOf(finished);
  // Each of these differs from the wanted file in one field only, the id or the digest, so a
  // partial download is resumed only if both are compared.
  FileIdentity otherId = file, otherDigest = file;
  otherId.id = "another id";
  otherDigest.hash = digestOf(partial);

  // file: content of `length` bytes ("partial" or "finished" at the right size);
  // linkOut: a link to a file outside, of the right size; absent: nothing
  // (beside a record, say).
  enum Kind { file_, folder, dangling, linkOut, absent };
  // What the record beside an entry says: none at all, one that fits the wanted file and this
  // inode, or one that is wrong in a single respect.
  enum Record { none, ours, ofOtherId, ofOtherDigest, ofOtherInode };
  struct Entry {
    std::string name;
    Kind kind;
    std::int64_t length = 0;
    Record record = none;
    // Has an effect only when `length` is the right size; other lengths get filler letters.
    bool finishedContent = false;
  };
  struct Case {
    const char* name;
    std::string wanted;
    std::vector<Entry> existing;
    std::string chosen;
    std::vector<std::int64_t> have;  // after opening
    bool resumed = false;
    Verdict verdict = Verdict::unchecked;
  };
  // The three chunk offsets of a file of 5 * MiB / 2 bytes.
  const std::vector<std::int64_t> all{0, MiB, 2 * MiB};
  // A name is used if it is free, if a fitting record makes its file a download to resume, or if
  // its file already has the wanted digest. Otherwise the next number is tried, from 1 upwards:
  // with "notes.txt" and "notes (2).txt" taken, "notes (1).txt" is chosen. The finished file is
  // verified but not resumed, as no record was there. A stale record whose file is gone does not
  // block the name.
  const Case cases[] = {
      {"nothing there", "notes.txt", {}, "notes.txt", {}},
      {"other size", "notes.txt", {{"notes.txt", file_, 100}}, "notes (1).txt", {}},
      {"partial download resumed", "notes.txt", {{"notes.txt", file_, size, ours}}, "notes.txt", {MiB}, true},
      {"partial download at an alternative resumed",
       "notes.txt",
       {{"notes.txt", file_, 100}, {"notes (1).txt", file_, size, ours}},
       "notes (1).txt",
       {MiB},
       true},
      {"right size without a record", "notes.txt", {{"notes.txt", file_, size}}, "notes (1).txt", {}},
      {"the finished file without a record",
       "notes.txt",
       {{"notes.txt", file_, size, none, true}},
       "notes.txt",
       all,
       false,
       Verdict::verified},
      {"partial download of another id",
       "notes.txt",
       {{"notes.txt", file_, size, ofOtherId}},
       "notes (1).txt",
       {}},
      {"partial download of other content",
       "notes.txt",
       {{"notes.txt", file_, size, ofOtherDigest}},
       "notes (1).txt",
       {}},
      {"record of a file no longer there",
       "notes.txt",
       {{"notes.txt", file_, size, ofOtherInode}},
       "notes (1).txt",
       {}},
      {"record of a file removed", "notes.txt", {{"notes.txt", absent, 0, ofOtherId}}, "notes.txt", {}},
      {"two other sizes",
       "notes.txt",
       {{"notes.txt", file_, 100}, {"notes (1).txt", file_, 0}},
       "notes (2).txt",
       {}},
      {"gap in the alternatives",
       "notes.txt",
       {{"notes.txt", file_, 1}, {"notes (2).txt", file_, 1}},
       "notes (1).txt",
       {}},
      {"no extension", "notes", {{"notes", file_, size + 1}}, "notes (1)", {}},
      {"dot-file", ".bashrc", {{".bashrc", file_, 3}}, ".bashrc (1)", {}},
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
      if (e.kind == file_) {
        std::string content(static_cast<size_t>(e.length), '\0');
        if (e.length == size) {
          content = e.finishedContent ? finished : partial;
        } else {
          for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
        }
        writeFile(dir / e.name, content);
        contents[e.name] = content;
      }
      Folder folder(dir);
      // An absent entry has no inode to look up, and inodeOf would report a failure for it, so its
      // record gets a fixed number.
      const ino_t inode = e.kind == absent ? 1 : inodeOf(dir / e.name);
      std::optional<PartRecord> record;
      if (e.record == ours) record = PartRecord{file, inode};
      if (e.record == ofOtherId) record = PartRecord{otherId, inode};
      if (e.record == ofOtherDigest) record = PartRecord{otherDigest, inode};
      // inode + 1 makes a record that fits in id, size and digest but was written for another file
      // that once had this name.
      if (e.record == ofOtherInode) record = PartRecord{file, inode + 1};
      if (record) {
        ASSERT_TRUE(writePartRecord(folder.fd, dir / e.name, *record));
      }
    }
    // Taken after the records are written, so they belong to what must still be there after the
    // open.
    const std::set<std::string> before = entries(dir);

    auto opened = openAt(dir / c.wanted, file);
    ASSERT_TRUE(opened);
    auto store = opened->store;
    EXPECT_EQ(store->Path(), dir / c.chosen);
    EXPECT_EQ(fs::file_size(store->Path()), static_cast<std::uintmax_t>(size));
    EXPECT_EQ(store->HaveOffsets(), c.have);
    EXPECT_EQ(opened->resumed, c.resumed);
    EXPECT_EQ(opened->verdict, c.verdict);
    for (const auto& [name, content] : contents)
      EXPECT_EQ(testing::ReadFileContent(dir / name), content) << name;
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a dangling link is not followed";
    EXPECT_EQ(testing::ReadFileContent(outside / "target"), outsideContent) << "a link is not followed";
    // Exactly the chosen file and its record were added, unless it was there.
    std::set<std::string> expected = before;
    // `contents` holds only the regular files, so a chosen name found in it was either resumed or
    // already finished. For "record of a file removed" the record's name is in the set beforehand;
    // inserting it again changes nothing, but its text must now describe the new file, which
    // recordOf checks below.
    bool made = !contents.count(c.chosen);
    if (made) expected.insert({c.chosen, "." + c.chosen + ".nubix-part"});
    EXPECT_EQ(entries(dir), expected);
    if (made) {
      EXPECT_EQ(recordOf(dir, c.chosen), (PartRecord{file, inodeOf(store->Path())}));
    } else {
      // Of the files that were there before, the resumed one keeps its record because chunks are
      // still missing, and the finished one never had any.
      EXPECT_EQ(recordOf(dir, c.chosen).has_value(), c.resumed);
    }
  }
}

// A link put in place of a received file after it was opened is not
// followed: reads, writes and the digest fail, and what it points to stays.
TEST(ChunkStore, ALinkPutInPlaceOfTheFileIsNotFollowed) {
  TempDir dir, outside;
  // The target has exactly the length of the expected chunk, so a link that was followed would let
  // the read and the write succeed instead of failing for some other reason.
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
  // Tests whether the call itself succeeded, not whether the digest matched: a link must give an
  // error, not a mismatch.
  EXPECT_FALSE(store->VerifyHash("12345678"));
  EXPECT_EQ(testing::ReadFileContent(outside / "victim"), victim);
}

// Received files keep one handle open per output folder, however many there are.
TEST(ChunkStore, StoresOfOneFolderShareOneHandle) {
  // Listing the folder opens a handle that is counted as well. It is there in every count, so it
  // drops out when two counts are compared.
  auto openHandles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  TempDir dir;
  auto before = openHandles();
  std::vector<std::shared_ptr<ChunkStore>> stores;
  for (int i = 0; i < 500; ++i) stores.push_back(openStore(dir / ("f" + std::to_string(i)), 10));
  for (auto& store : stores) ASSERT_TRUE(store && store->WriteChunk(0, std::string(10, 'x')));
  // 500 stores are open and each has written a chunk, yet only the folder's handle was added; the
  // received files themselves are not kept open between calls.
  EXPECT_EQ(openHandles(), before + 1);
  // The vector owns the stores, so clearing it ends them all, and the shared handle is closed with
  // them.
  stores.clear();
  EXPECT_EQ(openHandles(), before);
}

TEST(ReceivePath, GivesUpWhenEveryNameIsTaken) {
  TempDir dir;
  writeFile(dir / "n.txt", "x");
  for (int n = 1; n <= RECEIVE_PATH_ALTERNATIVES; ++n) writeFile(alternativePath(dir / "n.txt", n), "x");
  // The wanted file has 2 bytes and every file made above has 1, so their sizes alone rule them
  // out and each name is passed over.
  auto store = OpenChunkStore(dir / "n.txt", someFile(2));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().Message(), "could not find a name to receive " + (dir / "n.txt") +
                                         " under: it and its 999 alternatives hold other files");
  // 1000 entries: the original and its 999 alternatives. The failed open has added neither a file
  // nor a record.
  size_t entries = std::distance(fs::directory_iterator(dir.path), fs::directory_iterator());
  EXPECT_EQ(entries, static_cast<size_t>(RECEIVE_PATH_ALTERNATIVES + 1));
  EXPECT_EQ(testing::ReadFileContent(dir / "n.txt"), "x");

  // The original is the finished file of one byte "x".
  auto finished = openAt(dir / "n.txt", fileOf("x"));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->store->Path(), dir / "n.txt");
  EXPECT_TRUE(finished->store->Complete());
  EXPECT_EQ(finished->verdict, Verdict::verified);
}

// Links announcing one file at once open its store at the same time: they
// share the one path (the first makes it, the others resume it by its
// record) and none of them steps aside to an alternative name.
TEST(ReceivePath, SimultaneousOpensShareThePath) {
  const std::int64_t size = 3 * MiB;
  // How the threads interleave changes from run to run, so the race is repeated in a fresh folder
  // each time.
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    // Sized before the threads start, so the elements do not move and each thread fills its own;
    // they are read only after all threads have been joined.
    std::vector<std::shared_ptr<ChunkStore>> stores(4);
    std::vector<std::thread> openers;
    for (auto& s : stores) openers.emplace_back([&] { s = openStore(dir / "f.bin", size); });
    for (auto& t : openers) t.join();
    for (auto& s : stores) {
      ASSERT_TRUE(s);
      EXPECT_EQ(s->Path(), dir / "f.bin");
    }
    // One file and one record: no opener left an alternative or a temporary file behind.
    EXPECT_EQ(entries(dir), (std::set<std::string>{"f.bin", ".f.bin.nubix-part"})) << round;
  }
}

// A download of nubix's that holds every chunk at open counts as complete
// only once its digest matches; one that fails is fetched again, chunk by
// chunk, into the same file.
TEST(ChunkStore, CompleteAtOpenIsVerified) {
  const std::int64_t size = 2 * MiB + 7;
  std::string content(static_cast<size_t>(size), '\0');
  for (std::int64_t o = 0; o < size; o += MiB) content.replace(o, ChunkLength(size, o), chunkData(size, o));
  std::string corrupt = content;
  // Flips one bit in the second chunk, turning the byte 11 into 10. It is still not zero, so the
  // scan finds all three chunks and the digest check at open has to notice the damage.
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
    // Only one chunk is damaged, but the digest covers the whole file and cannot tell which, so
    // none of the three is held after a failed check.
    EXPECT_EQ(opened->store->HeldChunks(), c.held);
    EXPECT_EQ(testing::ReadFileContent(dir / "f.bin"), c.onDisk) << "opening writes nothing";
    // The record stays until the file is verified.
    EXPECT_EQ(recordOf(dir, "f.bin").has_value(), c.verdict == Verdict::failed);
    // The verified copy needs nothing more; the failed one goes on to be received again into the
    // same file.
    if (c.verdict != Verdict::failed) continue;
    for (std::int64_t o = 0; o < size; o += MiB)
      ASSERT_TRUE(opened->store->WriteChunk(o, chunkData(size, o)));
    EXPECT_EQ(opened->store->VerifyHash(file.hash), true);
    EXPECT_EQ(entries(dir), std::set<std::string>{"f.bin"});
  }
}

TEST(ChunkStore, MissingBytes) {
  TempDir dir;
  const std::int64_t size = 2 * MiB + 10;
  auto store = openStore(dir / "f.bin", size);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->MissingBytes(), size);
  ASSERT_TRUE(store->WriteChunk(2 * MiB, chunkData(size, 2 * MiB)));
  // The last chunk counts with its real length: 2 * MiB + 10 less 10 leaves 2 * MiB, not MiB + 10.
  EXPECT_EQ(store->MissingBytes(), 2 * MiB);
  ASSERT_TRUE(store->WriteChunk(0, chunkData(size, 0)));
  EXPECT_EQ(store->MissingBytes(), MiB);
  EXPECT_EQ(SeededChunkStore(dir / "s", size)->MissingBytes(), 0);
  // Free space is given for a store that receives into a folder; a seeded store has nothing left
  // to receive and gives none.
  EXPECT_TRUE(store->FreeSpace().has_value());
  EXPECT_FALSE(SeededChunkStore(dir / "s", size)->FreeSpace().has_value());
}

TEST(PartRecord, NameBesideTheFile) {
  EXPECT_EQ(partRecordName("notes.txt"), ".notes.txt.nubix-part");
  EXPECT_EQ(partRecordName("notes (1).txt"), ".notes (1).txt.nubix-part");
  // Too long for the record (and its temporary name) to fit in a file name.
  const std::string fits(NAME_MAX - 16, 'n'), tooLong(NAME_MAX - 15, 'n');
  EXPECT_EQ(partRecordName(fits), "." + fits + ".nubix-part");
  const std::string hashed = partRecordName(tooLong);
  // The long form has a fixed length of 76 characters, whatever the length of the file name, and
  // still differs between names, so two long names in one folder do not share a record.
  EXPECT_EQ(hashed.substr(0, 12), ".nubix-part-");
  EXPECT_EQ(hashed.size(), 12u + 64u);
  EXPECT_NE(hashed, partRecordName(tooLong + "x"));
}

TEST(PartRecord, WrittenWholeAndReadBack) {
  TempDir dir, outside;
  Folder folder(dir);
  // The length 8 is passed because the digest starts with a zero byte, at which a plain C string
  // would end. The file f.bin is never made in this test: writing and reading a record does not
  // look at the file it describes.
  const PartRecord record{FileIdentity{"abc123", 5 * MiB, std::string("\x00\x01\xfe\xff\x10\x20\x30\x40", 8)},
                          424242};
  ASSERT_TRUE(writePartRecord(folder.fd, dir / "f.bin", record));
  EXPECT_EQ(readPartRecord(folder.fd, dir / "f.bin"), record);
  // The digest is written as two lowercase hex digits a byte, so the bytes 00 01 fe ff begin the
  // line as 0001feff.
  EXPECT_EQ(testing::ReadFileContent(dir / ".f.bin.nubix-part"),
            "nubix-part 1\nid abc123\nsize 5242880\nhash 0001feff10203040\ninode 424242\n");
  EXPECT_EQ(entries(dir), std::set<std::string>{".f.bin.nubix-part"}) << "no temporary file is left";

  // Rewritten over a link at its name: the link is replaced, never followed;
  // a link or leftover at the temporary name does not stop it either.
  writeFile(outside / "victim", "keep");
  fs::remove(dir / ".f.bin.nubix-part");
  fs::create_symlink(outside / "victim", dir / ".f.bin.nubix-part");
  fs::create_symlink(outside / "victim", dir / ".f.bin.nubix-part.tmp");
  ASSERT_TRUE(writePartRecord(folder.fd, dir / "f.bin", record));
  EXPECT_EQ(testing::ReadFileContent(outside / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / ".f.bin.nubix-part"));
  EXPECT_EQ(readPartRecord(folder.fd, dir / "f.bin"), record);
  // The link at the temporary name is gone too: what is left is the record alone.
  EXPECT_EQ(entries(dir), std::set<std::string>{".f.bin.nubix-part"});
  removePartRecord(folder.fd, dir / "f.bin");
  EXPECT_TRUE(entries(dir).empty());
}

// Whatever stands at a record's name and is not a whole record counts as none.
TEST(PartRecord, AnythingElseIsNoRecord) {
  // Short but complete: the test below expects exactly this text to be read as a record, so each
  // variant in the table fails for its one change.
  const std::string whole = "nubix-part 1\nid a\nsize 1\nhash 00\ninode 2\n";
  const std::pair<const char*, std::string> texts[] = {
      {"empty", ""},
      {"cut short", whole.substr(0, whole.size() - 1)},
      {"another version", "nubix-part 2" + whole.substr(12)},
      {"field missing", "nubix-part 1\nid a\nsize 1\ninode 2\n"},
      {"fields out of order", "nubix-part 1\nsize 1\nid a\nhash 00\ninode 2\n"},
      {"size not a number", "nubix-part 1\nid a\nsize 1x\nhash 00\ninode 2\n"},
      {"odd hex", "nubix-part 1\nid a\nsize 1\nhash 0\ninode 2\n"},
      {"not hex", "nubix-part 1\nid a\nsize 1\nhash zz\ninode 2\n"},
      {"more after it", whole + "x"},
      {"too long", whole + std::string(2000, ' ')},
  };
  for (const auto& [name, text] : texts) {
    TempDir dir;
    Folder folder(dir);
    writeFile(dir / ".f.bin.nubix-part", text);
    EXPECT_FALSE(readPartRecord(folder.fd, dir / "f.bin")) << name;
  }
  TempDir dir, outside;
  Folder folder(dir);
  writeFile(dir / ".f.bin.nubix-part", whole);
  EXPECT_TRUE(readPartRecord(folder.fd, dir / "f.bin")) << "the whole record, for contrast";
  // The link's target is a whole record, so a reader that followed the link would succeed.
  writeFile(outside / "record", whole);
  fs::remove(dir / ".f.bin.nubix-part");
  fs::create_symlink(outside / "record", dir / ".f.bin.nubix-part");
  EXPECT_FALSE(readPartRecord(folder.fd, dir / "f.bin")) << "a link is not followed";
  fs::remove(dir / ".f.bin.nubix-part");
  fs::create_directory(dir / ".f.bin.nubix-part");
  EXPECT_FALSE(readPartRecord(folder.fd, dir / "f.bin")) << "a folder";
}

// Several tasks write different chunks of one file at once while others read
// the chunk set; run under ThreadSanitizer as well.
TEST(ChunkStore, ConcurrentWritesOfDifferentChunks) {
  TempDir dir;
  const int threads = 8;
  const std::int64_t perThread = 4;
  // 32 chunks, the last one 123 bytes short, so the concurrent writes include a chunk of unusual
  // length.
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
      // The answers are not used: these calls are made so that reads of the chunk set overlap with
      // the writes.
      store->HasChunk(0);
      store->Complete();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      // Interleaved: thread t writes chunks t, t + threads, ...
      for (std::int64_t i = 0; i < perThread; ++i) {
        // With 8 threads, thread 1 writes chunks 1, 9, 17 and 25, and the last, short chunk 31
        // falls to thread 7. Neighbouring chunks thus belong to different threads, and a write
        // that ran past its chunk would damage another's.
        std::int64_t offset = (t + i * threads) * MiB;
        if (!store->WriteChunk(offset, chunkData(size, offset))) ++failures;
        if (!store->HasChunk(offset)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set only after every writer has been joined, so the reader keeps asking for as long as chunks
  // arrive; it is joined in turn before the store is looked at.
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(store->Complete());
  EXPECT_EQ(static_cast<std::int64_t>(store->HaveOffsets().size()), ChunkCount(size));
  std::string content = testing::ReadFileContent(store->Path());
  ASSERT_EQ(static_cast<std::int64_t>(content.size()), size);
  for (std::int64_t o = 0; o < size; o += MiB) {
    // Comparing chunk by chunk names the offset that went wrong and avoids printing 32 MiB of
    // content on a failure.
    ASSERT_EQ(content.compare(static_cast<size_t>(o), static_cast<size_t>(ChunkLength(size, o)),
                              chunkData(size, o)),
              0)
        << o;
  }
}

}  // namespace
}  // namespace nubix::swarm
