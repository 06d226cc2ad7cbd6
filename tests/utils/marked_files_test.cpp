#include "utils/marked_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
  write(std::string(MARKED_FILES),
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
    write(std::string(MARKED_FILES), "before.txt\n" + std::string(length, 'x') + "\nafter.txt\n");
    RemoveMarkedFiles();
    EXPECT_FALSE(fs::exists("before.txt")) << length;
    EXPECT_EQ(fs::exists("after.txt"), length > 65536) << length;
    EXPECT_FALSE(fs::exists(std::string(MARKED_FILES))) << length;
  }
}

TEST_F(MarkedFiles, RemovalsAreLoggedAtTraceLevel) {
  write("a.txt", "a");
  write(std::string(MARKED_FILES), "a.txt\nmissing.txt\n");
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

}  // namespace
}  // namespace nubix::utils
