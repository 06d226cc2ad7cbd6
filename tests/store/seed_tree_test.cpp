/*
 * Builds real folders in a temporary place and runs WalkSeedTree over them. The first test checks
 * the listing, its order and the log lines for skipped entries; the second checks that a folder
 * that cannot be read makes the whole walk fail instead of shortening the list.
 */
#include "store/seed_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace nubix::store {
namespace {

namespace fs = std::filesystem;
using nubix::testing::LogCapture;
using nubix::testing::TempDir;

TEST(SeedTree, ListsTheRegularFilesAndSaysWhatItSkips) {
  TempDir base;
  const fs::path top = base.path / "photos";
  fs::create_directories(top / "2024" / "\xc3\xa9t\xc3\xa9");
  fs::create_directories(top / "empty");
  std::ofstream(top / "a.txt") << "a";
  std::ofstream(top / "2024" / "a.txt") << "bb";
  std::ofstream(top / "2024" / "\xc3\xa9t\xc3\xa9" / ".hidden") << "ccc";
  fs::create_symlink(top / "a.txt", top / "link.txt");
  // The link points at the folder that holds the tree, so a walk that followed it would come back
  // to photos and list its files again.
  fs::create_directory_symlink(base.path, top / "loop");
  ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0600), 0);
  LogCapture log;
  // A trailing slash must not change the result: the tree is still called photos, although the
  // last element of such a path is empty.
  for (std::string given : {top.string(), top.string() + "/"}) {
    auto files = WalkSeedTree(given);
    ASSERT_TRUE(files) << files.error().Message();
    ASSERT_EQ(files->size(), 3u) << given;
    EXPECT_EQ((*files)[0].treePath, "photos/2024/a.txt");
    EXPECT_EQ((*files)[0].size, 2);
    EXPECT_EQ((*files)[1].treePath, "photos/2024/\xc3\xa9t\xc3\xa9/.hidden");
    EXPECT_EQ((*files)[1].path, (top / "2024" / "\xc3\xa9t\xc3\xa9" / ".hidden").string());
    EXPECT_EQ((*files)[2].treePath, "photos/a.txt");
  }
  auto text = log.Text();
  EXPECT_NE(text.find("skipping " + (top / "link.txt").string() + ": a symbolic link"), std::string::npos)
      << text;
  EXPECT_NE(text.find("skipping " + (top / "loop").string() + ": a symbolic link"), std::string::npos)
      << text;
  EXPECT_NE(text.find("skipping " + (top / "pipe").string() + ": not a regular file"), std::string::npos)
      << text;
}

TEST(SeedTree, AnUnreadableFolderFailsTheWalk) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir base;
  fs::create_directories(base.path / "top" / "locked");
  fs::permissions(base.path / "top" / "locked", fs::perms::none);
  auto files = WalkSeedTree(base / "top");
  // Permissions come back before the checks, because a failing ASSERT leaves the test at once and
  // the folder would stay locked.
  fs::permissions(base.path / "top" / "locked", fs::perms::owner_all);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().Message().find("locked"), std::string::npos) << files.error().Message();
}

}  // namespace
}  // namespace nubix::store
