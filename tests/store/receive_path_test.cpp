// Where a received file goes: the wanted name, a partial download of it to
// resume, or an alternative name beside files that are not it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>

#include "store/alternative_name.h"
#include "store/chunk_store.h"
#include "store/store_fixture.h"
#include "support/file_content.h"

namespace nubix::store {
namespace {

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
  // Two and a half chunks, at offsets 0, 1 MiB and 2 MiB, the last half a MiB long. The uneven end
  // brings the short chunk into each case.
  const std::int64_t size = 5 * MiB / 2;
  // A file of the right size holds chunk 1 only; "finished" is the whole file.
  std::string partial(static_cast<size_t>(size), '\0');
  // A record lists no chunks, so what a resumed download holds has to be found in the file itself.
  // Ten bytes that are not zero make chunk 1 count as held; chunks 0 and 2 stay all zeros and
  // count as missing, hence the expected {MiB}.
  partial.replace(MiB, 10, "0123456789");
  std::string finished(static_cast<size_t>(size), '\0');
  for (std::int64_t o = 0; o < size; o += MiB)
    finished.replace(o, chunks::ChunkLength(size, o), chunkData(size, o));
  const FileIdentity file = fileOf(finished);
  // Each copy differs from the wanted identity in one field, so a case that uses it can be turned
  // away for that field alone.
  FileIdentity otherId = file, otherDigest = file;
  otherId.id = "another id";
  otherDigest.hash = digestOf(partial);

  // file: content of `length` bytes ("partial" or "finished" at the right size);
  // linkOut: a link to a file outside, of the right size; absent: nothing
  // (beside a record, say).
  enum Kind { file_, folder, dangling, linkOut, absent };
  enum Record { none, ours, ofOtherId, ofOtherDigest, ofOtherInode };
  struct Entry {
    std::string name;
    Kind kind;
    std::int64_t length = 0;
    Record record = none;
    // Looked at only when `length` equals the wanted size; files of other lengths get filler.
    bool finishedContent = false;
  };
  struct Case {
    const char* name;
    std::string wanted;
    std::vector<Entry> existing;
    std::string chosen;
    // The offsets the store reports as held, in ascending order; empty for a file newly made.
    std::vector<std::int64_t> have;  // after opening
    bool resumed = false;
    Verdict verdict = Verdict::unchecked;
  };
  const std::vector<std::int64_t> all{0, MiB, 2 * MiB};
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
    // As long as the wanted file, so the size alone cannot rule the link out.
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
          // Letters repeating from a to z, with no zero bytes, so that a file cleared or
          // overwritten by the open shows up in the comparison below.
          for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
        }
        writeFile(dir / e.name, content);
        contents[e.name] = content;
      }
      Folder folder(dir);
      // An absent file has no inode to look up, so its leftover record just carries 1.
      const ino_t inode = e.kind == absent ? 1 : inodeOf(dir / e.name);
      std::optional<PartRecord> record;
      if (e.record == ours) record = PartRecord{file, inode};
      if (e.record == ofOtherId) record = PartRecord{otherId, inode};
      if (e.record == ofOtherDigest) record = PartRecord{otherDigest, inode};
      // One more than the file's real inode: identity and size match, and only the inode tells
      // that the record belongs to another file.
      if (e.record == ofOtherInode) record = PartRecord{file, inode + 1};
      if (record) {
        ASSERT_TRUE(writePartRecord(folder.fd, dir / e.name, *record));
      }
    }
    // Taken after the records are written, so a leftover record counts as already there.
    const std::set<std::string> before = entries(dir);

    auto opened = openAt(dir / c.wanted, file);
    ASSERT_TRUE(opened);
    auto store = opened->store;
    EXPECT_EQ(store->Path(), dir / c.chosen);
    EXPECT_EQ(fs::file_size(store->Path()), static_cast<std::uintmax_t>(size));
    EXPECT_EQ(store->HaveOffsets(), c.have);
    EXPECT_EQ(opened->resumed, c.resumed);
    EXPECT_EQ(opened->verdict, c.verdict);
    // This covers the chosen file too: opening a partial or finished download must not alter its
    // bytes.
    for (const auto& [name, content] : contents)
      EXPECT_EQ(testing::ReadFileContent(dir / name), content) << name;
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a dangling link is not followed";
    EXPECT_EQ(testing::ReadFileContent(outside / "target"), outsideContent) << "a link is not followed";
    // Exactly the chosen file and its record were added, unless it was there.
    std::set<std::string> expected = before;
    // `contents` has only the regular files set up above. If the chosen name is among them, the
    // file was resumed or found finished; otherwise the open had to create it.
    bool made = !contents.count(c.chosen);
    if (made) expected.insert({c.chosen, "." + c.chosen + ".nubix-part"});
    EXPECT_EQ(entries(dir), expected);
    if (made) {
      // Compared in full, because a stale record may have stood at this name: after "record of a
      // file removed" it must hold the wanted identity and the new file's inode, not the old id.
      EXPECT_EQ(recordOf(dir, c.chosen), (PartRecord{file, inodeOf(store->Path())}));
    } else {
      // A resumed file keeps its record, while one found finished has none and must not be given
      // one.
      EXPECT_EQ(recordOf(dir, c.chosen).has_value(), c.resumed);
    }
  }
}

TEST(ReceivePath, GivesUpWhenEveryNameIsTaken) {
  TempDir dir;
  writeFile(dir / "n.txt", "x");
  for (int n = 1; n <= RECEIVE_PATH_ALTERNATIVES; ++n) writeFile(alternativePath(dir / "n.txt", n), "x");
  // Every file in the folder is one byte long, so a wanted size of 2 matches none of them.
  auto store = OpenChunkStore(dir / "n.txt", someFile(2));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().Message(), "could not find a name to receive " + (dir / "n.txt") +
                                         " under: it and its 999 alternatives hold other files");
  // The original plus its 999 alternatives make 1000 entries; one more would be a file or record
  // left by the failed open.
  size_t entries = std::distance(fs::directory_iterator(dir.path), fs::directory_iterator());
  EXPECT_EQ(entries, static_cast<size_t>(RECEIVE_PATH_ALTERNATIVES + 1));
  EXPECT_EQ(testing::ReadFileContent(dir / "n.txt"), "x");

  // The original is the finished file of one byte "x".
  auto finished = openAt(dir / "n.txt", fileOf("x"));
  // All 1000 files now hold the wanted content, yet the wanted name is chosen before any
  // alternative.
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
  // Which thread comes first varies from run to run, so the race is repeated, each time in an
  // empty folder.
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    std::vector<std::shared_ptr<ChunkStore>> stores(4);
    std::vector<std::thread> openers;
    // `s` refers to an element of the vector, which was sized beforehand and does not move. Each
    // thread therefore assigns its own slot, and no lock is needed.
    for (auto& s : stores) openers.emplace_back([&] { s = openStore(dir / "f.bin", size); });
    // The slots may be read only once every opener has ended.
    for (auto& t : openers) t.join();
    for (auto& s : stores) {
      ASSERT_TRUE(s);
      EXPECT_EQ(s->Path(), dir / "f.bin");
    }
    // One file and one record: no "f (1).bin", and no temporary record left by openers that
    // overlapped.
    EXPECT_EQ(entries(dir), (std::set<std::string>{"f.bin", ".f.bin.nubix-part"})) << round;
  }
}

}  // namespace
}  // namespace nubix::store
