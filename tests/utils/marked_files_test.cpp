#include "utils/marked_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "log/log.h"

namespace nubix::utils {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh working folder, since the marker is looked for there.
class MarkedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nubix-marked-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  static void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // A marker as its owner leaves it: writable by the owner only.
  static void writeMarker(const std::string& content) {
    write(std::string(MARKED_FILES), content);
    fs::permissions(std::string(MARKED_FILES), fs::perms(0644));
  }

  fs::path dir_, previous_;
};

TEST_F(MarkedFiles, RemovesListedFilesAndEmptyFoldersThenTheMarker) {
  write("a.txt", "a");
  write("crlf.txt", "c");
  write("last.txt", "l");
  write("kept.txt", "k");
  fs::create_directory("empty");
  fs::create_directory("full");
  write("full/inner.txt", "i");
  fs::create_directory("sub");
  write("sub/nested.txt", "n");
  writeMarker(
      "a.txt\n"
      "missing.txt\n"
      "\n"
      "crlf.txt\r\n"
      "empty\n"
      "full\n" +
      (dir_ / "sub/nested.txt").string() +
      "\n"
      "last.txt");  // no final line feed

  RemoveMarkedFiles();

  EXPECT_FALSE(fs::exists("a.txt"));
  EXPECT_FALSE(fs::exists("crlf.txt"));
  EXPECT_FALSE(fs::exists("empty"));
  EXPECT_FALSE(fs::exists("sub/nested.txt"));
  EXPECT_FALSE(fs::exists("last.txt"));
  EXPECT_TRUE(fs::exists("full/inner.txt"));  // a folder that is not empty stays whole
  EXPECT_TRUE(fs::exists("kept.txt"));
  EXPECT_FALSE(fs::exists(std::string(MARKED_FILES)));
}

TEST_F(MarkedFiles, NoMarkerChangesNothing) {
  write("a.txt", "a");
  RemoveMarkedFiles();
  EXPECT_TRUE(fs::exists("a.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// A line of up to 64 KiB is read; a longer one ends the reading, and the
// marker is still removed.
TEST_F(MarkedFiles, ALineLongerThan64KiBEndsTheReading) {
  for (size_t length : {size_t{65536}, size_t{65537}}) {
    write("before.txt", "b");
    write("after.txt", "a");
    writeMarker("before.txt\n" + std::string(length, 'x') + "\nafter.txt\n");
    RemoveMarkedFiles();
    EXPECT_FALSE(fs::exists("before.txt")) << length;
    EXPECT_EQ(fs::exists("after.txt"), length > 65536) << length;
    EXPECT_FALSE(fs::exists(std::string(MARKED_FILES))) << length;
  }
}

TEST_F(MarkedFiles, RemovalsAreLoggedAtTraceLevel) {
  write("a.txt", "a");
  writeMarker("a.txt\nmissing.txt\n");
  int fd = ::open("log.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  log::SetLevel("trace");
  log::SetDestination(fd);
  RemoveMarkedFiles();
  log::SetDestination(STDERR_FILENO);
  log::SetLevel("info");
  ::close(fd);
  std::ifstream in("log.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[trace]\t"), std::string::npos) << text;
  EXPECT_NE(text.find(": Removed a.txt\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("missing"), std::string::npos) << text;
}

// Only this user's regular files and empty folders are removed: a link (and
// what it points to) and another user's file stay.
TEST_F(MarkedFiles, RemovesOnlyThisUsersRegularFilesAndFolders) {
  write("target.txt", "t");
  fs::create_symlink("target.txt", "link.txt");
  write("theirs.txt", "x");
  ASSERT_EQ(::chown("theirs.txt", 65534, 65534), 0);  // the tests run as root
  fs::create_directory("their-folder");
  ASSERT_EQ(::chown("their-folder", 65534, 65534), 0);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  write("mine.txt", "m");
  writeMarker("link.txt\ntheirs.txt\ntheir-folder\nfifo\nmine.txt\n");
  RemoveMarkedFiles();
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_TRUE(fs::exists("target.txt"));
  EXPECT_TRUE(fs::exists("theirs.txt"));
  EXPECT_TRUE(fs::exists("their-folder"));
  EXPECT_TRUE(fs::exists("fifo"));
  EXPECT_FALSE(fs::exists("mine.txt"));
  EXPECT_FALSE(fs::exists(std::string(MARKED_FILES)));
}

struct Untrusted {
  const char* name;
  std::function<void(const std::string& marker)> make;  // leaves a marker listing "a.txt"
  const char* why;
};

// A marker that someone else could have written is not honoured: nothing is
// removed, the marker stays, and a warning says why.
TEST_F(MarkedFiles, AMarkerOthersCouldWriteIsNotHonoured) {
  const std::string marker(MARKED_FILES);
  const std::vector<Untrusted> cases = {
      {"group-writable",
       [](const std::string& m) {
         writeMarker("a.txt\n");
         fs::permissions(m, fs::perms(0664));
       },
       "it is writable by group or others"},
      {"other-writable",
       [](const std::string& m) {
         writeMarker("a.txt\n");
         fs::permissions(m, fs::perms(0646));
       },
       "it is writable by group or others"},
      {"another user's",
       [](const std::string& m) {
         writeMarker("a.txt\n");
         ASSERT_EQ(::chown(m.c_str(), 65534, 65534), 0);  // the tests run as root
       },
       "it is owned by another user"},
      {"a link to a good marker",
       [](const std::string& m) {
         write("real.txt", "a.txt\n");
         fs::permissions("real.txt", fs::perms(0600));
         fs::create_symlink("real.txt", m);
       },
       "it is a symbolic link"},
      {"a folder", [](const std::string& m) { fs::create_directory(m); }, "it is not a regular file"},
      {"a fifo", [](const std::string& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); },
       "it is not a regular file"},
  };
  for (const auto& c : cases) {
    write("a.txt", "a");
    c.make(marker);
    int fd = ::open("log.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    log::SetDestination(fd);
    RemoveMarkedFiles();
    log::SetDestination(STDERR_FILENO);
    ::close(fd);
    std::ifstream in("log.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(fs::exists("a.txt")) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(marker))) << c.name;
    EXPECT_NE(text.find("[warn]\t"), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(
        text.find("not removing the files listed in nubix-marked-files.txt: " + std::string(c.why) + "\n"),
        std::string::npos)
        << c.name << ": " << text;
    fs::remove(marker);
  }
}

TEST(MarkerName, EverySpellingOfTheMarkersNameIsTheMarker) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"nubix-marked-files.txt", true},
      {"NUBIX-MARKED-FILES.TXT", true},
      {"Nubix-Marked-Files.Txt", true},
      {"nubix-mar\u212Aed-files.txt", true},         // KELVIN SIGN for k
      {"nubix-marked-\uFB01les.txt", true},          // the "fi" ligature
      {"\uFF4Eubix-marked-files.txt", true},         // FULLWIDTH n
      {"nubix-marked\u00AD-files.txt", true},        // a soft hyphen is ignorable
      {"nubix-marke\u0064\u0307-files.txt", false},  // a combining dot makes another letter
      {"nubix-marked-files.txt.part", false},
      {"nubix-marked-files", false},
      {"marked-files.txt", false},
      {"", false},
      {std::string("nubix-marked-files.tx\xff", 22), false},  // not UTF-8
  };
  for (const auto& [name, marker] : cases) EXPECT_EQ(IsMarkerName(name), marker) << name;
}

}  // namespace
}  // namespace nubix::utils
