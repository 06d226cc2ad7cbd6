#include "utils/marked_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Runs each test in a fresh working folder, dir_/work, since the marker is
// looked for there; dir_ holds what lies outside it.
class MarkedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nubix-marked-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "work");
    previous_ = fs::current_path();
    fs::current_path(dir_ / "work");
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  static void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // A marker as its owner leaves it: writable by the owner only.
  static void writeMarker(const std::string& content) {
    write(std::string(MARKED_FILES), content);
    fs::permissions(std::string(MARKED_FILES), fs::perms(0644));
  }
  // Runs RemoveMarkedFiles with the log at `level` and returns the log.
  std::string removeLogged(const std::string& level = "info") const {
    int fd = ::open((dir_ / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    log::SetLevel(level);
    log::SetDestination(fd);
    RemoveMarkedFiles();
    log::SetDestination(STDERR_FILENO);
    log::SetLevel("info");
    ::close(fd);
    std::ifstream in(dir_ / "log.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_, previous_;
};

struct Listed {
  std::string line;     // as written in the marker, without its line feed
  std::string file;     // what it names, made before the removal (empty: nothing)
  const char* skipped;  // the warning's reason, or nothing: removed, or nothing there
};

// Only regular files of this user directly in the working folder are
// removed; every other line is skipped with a warning that says why, and an
// empty line or a missing file in silence. The marker goes in the end.
TEST_F(MarkedFiles, RemovesOnlyRegularFilesOfTheFolderItself) {
  const std::string outside = (dir_ / "outside.txt").string();
  write(outside, "o");
  fs::create_directory("sub");
  fs::create_directory("empty");
  write("target.txt", "t");
  fs::create_symlink("target.txt", "link.txt");
  fs::create_symlink(outside, "link-out.txt");
  write("theirs.txt", "x");
  ASSERT_EQ(::chown("theirs.txt", 65534, 65534), 0);  // the tests run as root
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  write("a", "a");
  const std::vector<Listed> cases = {
      {"plain.txt", "plain.txt", nullptr},
      {"./dot-slash.txt", "dot-slash.txt", nullptr},
      {"crlf.txt\r", "crlf.txt", nullptr},
      {"missing.txt", "", nullptr},
      {"", "", nullptr},
      {outside, "", "it is not a name in this folder"},
      {"../outside.txt", "", "it is not a name in this folder"},
      {"sub/nested.txt", "sub/nested.txt", "it is not a name in this folder"},
      {"./sub/nested2.txt", "sub/nested2.txt", "it is not a name in this folder"},
      {"/etc/hostname", "", "it is not a name in this folder"},
      {".hidden", ".hidden", "it is a hidden name"},
      {"./.hidden2", ".hidden2", "it is a hidden name"},
      {"..", "", "it is a hidden name"},
      {"./", "", "it names no file"},
      {std::string("a\0b", 3), "", "it holds a NUL byte"},
      {"link.txt", "", "it is a symbolic link"},
      {"link-out.txt", "", "it is a symbolic link"},
      {"empty", "", "it is not a regular file"},
      {"sub", "", "it is not a regular file"},
      {"fifo", "", "it is not a regular file"},
      {"theirs.txt", "", "it is owned by another user"},
  };
  std::string marker;
  for (const auto& c : cases) {
    if (!c.file.empty()) write(c.file, "x");
    marker += c.line + "\n";
  }
  writeMarker(marker + "last.txt");  // no final line feed
  write("last.txt", "l");

  std::string log = removeLogged();

  EXPECT_FALSE(fs::exists("last.txt"));
  for (const auto& c : cases) {
    if (!c.file.empty()) {
      EXPECT_EQ(fs::exists(c.file), c.skipped != nullptr) << c.line;
    }
    if (c.skipped == nullptr) continue;
    std::string line = c.line;
    if (line.find('\0') != std::string::npos) line = "a\\x00b";
    std::string warning =
        "not removing \"" + line + "\" listed in nubix-marked-files.txt: " + c.skipped + "\n";
    EXPECT_NE(log.find(warning), std::string::npos) << warning << "in\n" << log;
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'),
            std::count_if(cases.begin(), cases.end(), [](const Listed& c) { return c.skipped != nullptr; }))
      << log;
  EXPECT_NE(log.find("[warn]\t"), std::string::npos) << log;
  for (const char* stays : {"target.txt", "a", "empty", "sub", "fifo", "theirs.txt"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(stays))) << stays;
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_TRUE(fs::exists(outside));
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
  std::string text = removeLogged("trace");
  EXPECT_NE(text.find("[trace]\t"), std::string::npos) << text;
  EXPECT_NE(text.find(": Removed a.txt\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("missing"), std::string::npos) << text;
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
    std::string text = removeLogged();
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
