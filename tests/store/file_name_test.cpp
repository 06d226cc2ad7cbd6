#include "store/file_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "log/log.h"

namespace nubix::store {
namespace {

TEST(ReceivableName, ReducesToTheFinalElementOrRefuses) {
  struct Case {
    std::string announced;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"notes.txt", "notes.txt"},
      {"docs/notes.txt", "notes.txt"},
      {"/etc/passwd", "passwd"},
      {"../../x", "x"},
      {"dir/", "dir"},
      {"a\\b", "a\\b"},  // a backslash is an ordinary character here
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"///", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      // Control characters would reach log lines and terminals as they are.
      {"forged\n[info]\tline", std::nullopt},
      {"\x1b[2Jclear.txt", std::nullopt},
      {"tab\there", std::nullopt},
      {"del\x7f", std::nullopt},
      {"c1\xc2\x9b"
       "csi",
       std::nullopt},
      {"caf\xc3\xa9 \xc2\xa0nbsp.txt", "caf\xc3\xa9 \xc2\xa0nbsp.txt"},  // other non-ASCII stays
      {"nubix-marked-files.txt", std::nullopt},
      {"NUBIX-Marked-Files.TXT", std::nullopt},
      {"x/nubix-marked-files.txt", std::nullopt},
      {"nubix-mar\u212Aed-files.txt", std::nullopt},  // KELVIN SIGN for k
      {"nubix-marked-\uFB01les.txt", std::nullopt},   // the "fi" ligature
      {"nubix-marked-files.txt.part", "nubix-marked-files.txt.part"},
      // Hidden names: the output folder is often a home folder.
      {".bash_profile", std::nullopt},
      {"dir/.ssh", std::nullopt},
      {"...", std::nullopt},
      {"a.bash_profile", "a.bash_profile"},
  };
  for (const auto& c : cases) EXPECT_EQ(receivableName(c.announced), c.stored) << c.announced;
}

// A hidden name is refused with one line that says why, however often it is offered.
TEST(ReceivableName, SaysOnceWhyAHiddenNameIsNotReceived) {
  char path[] = "/tmp/nubix-name-log-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  log::SetDestination(fd);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(receivableName("x/.profile-once"));
  log::SetDestination(STDERR_FILENO);
  ::close(fd);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  const std::string line =
      "not receiving \".profile-once\": names beginning with \".\" are not received into the output folder\n";
  std::string all = text.str();
  ASSERT_NE(all.find(line), std::string::npos) << all;
  EXPECT_EQ(all.find(line), all.rfind(line)) << all;
  EXPECT_EQ(all.rfind("[warn]\t", 0), 0u) << all;
}

TEST(PathInOutputFolder, JoinsTheOutputFolder) {
  EXPECT_EQ(pathInOutputFolder("", "f"), "f");
  EXPECT_EQ(pathInOutputFolder(".", "f"), "f");
  EXPECT_EQ(pathInOutputFolder("dl", "f"), "dl/f");
  EXPECT_EQ(pathInOutputFolder("dl//sub/", "f"), "dl/sub/f");
  EXPECT_EQ(pathInOutputFolder("/tmp/x/../y", "f"), "/tmp/y/f");
}

}  // namespace
}  // namespace nubix::store
