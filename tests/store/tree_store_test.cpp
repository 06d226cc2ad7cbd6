// Received files in the folders of a tree: made relative to the output
// folder's handle, never through a link, with handles kept bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "store/chunk_store.h"
#include "store/subfolder.h"
#include "support/file_content.h"
#include "support/temp_dir.h"

namespace nubix::store {
namespace {

namespace fs = std::filesystem;
using nubix::testing::TempDir;

FileIdentity someFile(std::int64_t size) { return FileIdentity{"some-id", size, "digest!!"}; }

// Counts everything below dir at any depth. The iterator does not descend into linked folders by
// default, so a link counts as one entry.
std::size_t entriesBelow(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::recursive_directory_iterator(dir), fs::recursive_directory_iterator()));
}

TEST(TreeStore, MakesTheFoldersAndKeepsNamesTakenThereApart) {
  TempDir out;
  auto opened = OpenChunkStore(out.path.string(), treePlace{{"a", "b"}, "f.bin"}, someFile(3));
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(opened->store->Path(), out / "a/b/f.bin");
  ASSERT_TRUE(opened->store->WriteChunk(0, "xyz"));
  EXPECT_EQ(testing::ReadFileContent(out / "a/b/f.bin"), "xyz");
  // The 3 bytes are all the file has, but its record is still there after the write.
  EXPECT_TRUE(fs::exists(out / "a/b/.f.bin.nubix-part"));
  auto read = opened->store->ReadChunk(0);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "xyz");
  // Another file of the name in the same folder takes an alternative there.
  auto other =
      OpenChunkStore(out.path.string(), treePlace{{"a", "b"}, "f.bin"}, FileIdentity{"other", 3, "d"});
  ASSERT_TRUE(other) << other.error().Message();
  // The number goes before the extension and the file stays in a/b; the next check makes sure the
  // output folder itself got nothing.
  EXPECT_EQ(other->store->Path(), out / "a/b/f (1).bin");
  EXPECT_FALSE(fs::exists(out / "f (1).bin"));
}

TEST(TreeStore, RefusesFoldersThatAreLinksOrFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    const char* why;
  } cases[] = {
      {"link directly in the output folder", {"linked"}, "linked is a symbolic link"},
      {"link further down", {"real", "linked"}, "real/linked is a symbolic link"},
      {"file in place of a folder", {"plain"}, "plain is not a folder"},
  };
  // Each case gets a fresh layout with all three obstacles, and its folder list leads into one of
  // them.
  for (const auto& c : cases) {
    TempDir out, outside;
    fs::create_directory(out.path / "real");
    fs::create_directory_symlink(outside.path, out.path / "linked");
    fs::create_directory_symlink(outside.path, out.path / "real" / "linked");
    std::ofstream(out / "plain") << "p";
    auto opened = OpenChunkStore(out.path.string(), treePlace{c.folders, "f.bin"}, someFile(3));
    ASSERT_FALSE(opened) << c.name;
    EXPECT_NE(opened.error().Message().find(c.why), std::string::npos)
        << c.name << ": " << opened.error().Message();
    // The refusal must come before anything is made behind the link, so the link's target is still
    // empty.
    EXPECT_EQ(entriesBelow(outside.path), 0u) << c.name;
    // Opening without creating does not follow the link either.
    int root = ::open(out.path.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_FALSE(OpenSubfolder(root, c.folders, false, "")) << c.name;
    ::close(root);
  }
}

// The store is opened on a real folder d, which is then renamed and replaced by a link. Write and
// read must both fail from then on, so the check made at opening is not enough.
TEST(TreeStore, AFolderSwappedForALinkLaterIsNotFollowed) {
  TempDir out, outside;
  auto opened = OpenChunkStore(out.path.string(), treePlace{{"d"}, "f.bin"}, someFile(3));
  ASSERT_TRUE(opened) << opened.error().Message();
  fs::rename(out.path / "d", out.path / "moved");
  fs::create_directory_symlink(outside.path, out.path / "d");
  // This file has the name and the 3-byte size the store expects, so a followed link would show up
  // as a successful read or as changed content.
  std::ofstream(outside / "f.bin") << "abc";
  EXPECT_FALSE(opened->store->WriteChunk(0, "xyz"));
  EXPECT_FALSE(opened->store->ReadChunk(0));
  EXPECT_EQ(testing::ReadFileContent(outside / "f.bin"), "abc");
}

// However many folders the files of a tree are in, the handles kept stay one
// per output folder.
TEST(TreeStore, HandlesStayOnePerOutputFolder) {
  // The listing opens a handle of its own, which is in both counts and so cancels out of the
  // difference.
  auto openHandles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  TempDir out;
  auto before = openHandles();
  std::vector<std::shared_ptr<ChunkStore>> stores;
  // With i % 50, files 0, 50, 100 and 150 share the folder d0/e. The stores stay alive in the
  // vector, so a handle kept by one of them would show in the later count.
  for (int i = 0; i < 200; ++i) {
    auto opened = OpenChunkStore(
        out.path.string(), treePlace{{"d" + std::to_string(i % 50), "e"}, std::to_string(i)}, someFile(1));
    ASSERT_TRUE(opened) << opened.error().Message();
    stores.push_back(opened->store);
  }
  for (auto& store : stores) ASSERT_TRUE(store->WriteChunk(0, "x"));
  EXPECT_EQ(openHandles(), before + 1);
}

}  // namespace
}  // namespace nubix::store
