// A folder given to `send`: a member that speaks the extension receives the
// tree as it is, a member held to the plain protocol (NUBIX_WIRE=plain) gets
// every file directly in its output folder under names made distinct.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

constexpr std::int64_t MiB = 1 << 20;

class FolderTest : public RoomFixture {
 protected:
  void makeTree(const std::string& top);
};

std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Every regular file below `dir`, by its path relative to `dir`.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.symlink_status().type() == fs::file_type::regular)
      files[fs::relative(e.path(), dir).generic_string()] = contentOf(e.path());
  }
  return files;
}

// A tree of 300 files: mostly tiny, a few of three chunks, one empty file in
// fifty, in nested folders and unicode names; "notes.txt" in each of the
// eight folders, four of them equal (equal files at different places).
void FolderTest::makeTree(const std::string& top) {
  const std::string folders[] = {"",
                                 "a",
                                 "a/b",
                                 "a/b/c/d",
                                 "\xc3\xa9t\xc3\xa9",
                                 "x y z",
                                 "\xe6\x97\xa5\xe6\x9c\xac/\xe5\x86\x99\xe7\x9c\x9f",
                                 ".hidden-inside"};
  for (int i = 0; i < 300; ++i) {
    const fs::path dir = fs::path(top) / folders[i % std::size(folders)];
    const unsigned seed = static_cast<unsigned>(i) + 1;
    if (i < 24 && i % 3 == 0) {
      MakeFile(dir.string(), "notes.txt", 100, i % 2 == 0 ? 7 : seed);
      continue;
    }
    std::string name =
        i % 7 == 0 ? "r\xc3\xa9sum\xc3\xa9 " + std::to_string(i) + ".md" : "f" + std::to_string(i) + ".bin";
    std::int64_t size = i % 97 == 5 ? 2 * MiB + 123 * i : i % 50 == 1 ? 0 : 1 + (i * 37) % 3000;
    MakeFile(dir.string(), name, size, seed);
  }
}

TEST_F(FolderTest, NubixMembersGetTheTreeAndPlainMembersEveryFileFlat) {
  const std::string code = "4242-folder-tree";
  makeTree("seeder/photos");
  const fs::path photos = root() / "seeder" / "photos";
  fs::create_symlink(photos / "a" / "f1.bin", photos / "a" / "link.bin");
  ASSERT_EQ(::mkfifo((photos / "a/b" / "pipe").c_str(), 0600), 0);
  MakeFile("seeder", "single.bin", MiB + 5, 99);
  const auto tree = filesBelow(photos);
  ASSERT_EQ(tree.size(), 300u);

  auto seeder = Member("seeder", {"send", "--code", code, "photos", "single.bin"});
  ASSERT_TRUE(seeder->WaitFor("Code is: " + code, Process::Stream::out)) << seeder->Stderr();
  ASSERT_TRUE(seeder->WaitFor("seeding single.bin")) << seeder->Stderr();
  EXPECT_NE(seeder->Stderr().find("skipping photos/a/link.bin: a symbolic link\n"), std::string::npos)
      << seeder->Stderr();
  EXPECT_NE(seeder->Stderr().find("skipping photos/a/b/pipe: not a regular file\n"), std::string::npos);

  // The tree, byte for byte, and nothing else.
  auto nubix = Member("nubix", {"--one-time", code}, {"NUBIX_WIRE="});
  ASSERT_EQ(nubix->Wait(120s), 0) << nubix->Stderr();
  auto got = filesBelow(root() / "nubix");
  std::map<std::string, std::string> want;
  for (const auto& [path, content] : tree) want["photos/" + path] = content;
  want["single.bin"] = contentOf(root() / "seeder" / "single.bin");
  for (auto it = got.begin(); it != got.end();)
    it = it->first.ends_with(".nubix-part") ? got.erase(it) : std::next(it);
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [path, content] : want) EXPECT_TRUE(got.count(path) && got[path] == content) << path;

  // Flat: one file per file of the tree, each under its name or an
  // alternative of it, with its content.
  auto plain = Member("plain", {"--one-time", code}, {"NUBIX_WIRE=plain"});
  ASSERT_EQ(plain->Wait(120s), 0) << plain->Stderr();
  auto flat = filesBelow(root() / "plain");
  EXPECT_EQ(flat.size(), tree.size() + 1);
  std::multiset<std::string> wantContents, gotContents;
  for (const auto& [path, content] : want) wantContents.insert(content);
  for (const auto& [name, content] : flat) {
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    gotContents.insert(content);
  }
  EXPECT_TRUE(wantContents == gotContents);
  for (const char* name : {"notes.txt", "notes (1).txt", "notes (7).txt"})
    EXPECT_TRUE(flat.count(name)) << name << ": repeated names are made distinct";
  // One line for the tree, not one per file offered under another name.
  EXPECT_NE(seeder->Stderr().find(" 300 files, 7 offered to plain peers under other names\n"),
            std::string::npos)
      << seeder->Stderr();
  EXPECT_EQ(seeder->Stderr().find("is offered to plain peers as"), std::string::npos);
  seeder->Signal(SIGTERM);
  seeder->Wait();
}

// A seeder held to the plain protocol sends no paths: a nubix member gets the
// files flat as well.
TEST_F(FolderTest, APlainSeederOffersATreeFlat) {
  const std::string code = "4243-folder-plain";
  MakeFile("seeder/docs", "notes.txt", 10, 1);
  MakeFile("seeder/docs/old", "notes.txt", 20, 2);
  auto seeder = Member("seeder", {"send", "--code", code, "docs"}, {"NUBIX_WIRE=plain"});
  ASSERT_TRUE(seeder->WaitFor("seeding docs/old/notes.txt")) << seeder->Stderr();
  auto nubix = Member("nubix", {"--one-time", code}, {"NUBIX_WIRE="});
  ASSERT_EQ(nubix->Wait(60s), 0) << nubix->Stderr();
  auto got = filesBelow(root() / "nubix");
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"notes.txt", contentOf(root() / "seeder/docs/notes.txt")},
                     {"notes (1).txt", contentOf(root() / "seeder/docs/old/notes.txt")}}));
  seeder->Signal(SIGTERM);
  seeder->Wait();
}

}  // namespace
}  // namespace nubix::testing
