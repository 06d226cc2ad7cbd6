// The record beside a partial download: its name, written whole, and read back only when whole.
#include "store/part_record.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <utility>

#include "store/store_fixture.h"
#include "support/file_content.h"

namespace nubix::store {
namespace {

TEST(PartRecord, NameBesideTheFile) {
  EXPECT_EQ(partRecordName("notes.txt"), ".notes.txt.nubix-part");
  EXPECT_EQ(partRecordName("notes (1).txt"), ".notes (1).txt.nubix-part");
  // Too long for the record (and its temporary name) to fit in a file name.
  const std::string fits(NAME_MAX - 16, 'n'), tooLong(NAME_MAX - 15, 'n');
  EXPECT_EQ(partRecordName(fits), "." + fits + ".nubix-part");
  const std::string hashed = partRecordName(tooLong);
  EXPECT_EQ(hashed.substr(0, 12), ".nubix-part-");
  EXPECT_EQ(hashed.size(), 12u + 64u);
  EXPECT_NE(hashed, partRecordName(tooLong + "x"));
}

TEST(PartRecord, WrittenWholeAndReadBack) {
  TempDir dir, outside;
  Folder folder(dir);
  const PartRecord record{FileIdentity{"abc123", 5 * MiB, std::string("\x00\x01\xfe\xff\x10\x20\x30\x40", 8)},
                          424242};
  ASSERT_TRUE(writePartRecord(folder.fd, dir / "f.bin", record));
  EXPECT_EQ(readPartRecord(folder.fd, dir / "f.bin"), record);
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
  EXPECT_EQ(entries(dir), std::set<std::string>{".f.bin.nubix-part"});
  removePartRecord(folder.fd, dir / "f.bin");
  EXPECT_TRUE(entries(dir).empty());
}

// Whatever stands at a record's name and is not a whole record counts as none.
TEST(PartRecord, AnythingElseIsNoRecord) {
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
  writeFile(outside / "record", whole);
  fs::remove(dir / ".f.bin.nubix-part");
  fs::create_symlink(outside / "record", dir / ".f.bin.nubix-part");
  EXPECT_FALSE(readPartRecord(folder.fd, dir / "f.bin")) << "a link is not followed";
  fs::remove(dir / ".f.bin.nubix-part");
  fs::create_directory(dir / ".f.bin.nubix-part");
  EXPECT_FALSE(readPartRecord(folder.fd, dir / "f.bin")) << "a folder";
}

}  // namespace
}  // namespace nubix::store
