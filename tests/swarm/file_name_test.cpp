#include "swarm/file_name.h"

#include <gtest/gtest.h>

namespace nubix::swarm {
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
      {"nubix-marked-files.txt", std::nullopt},
      {"NUBIX-Marked-Files.TXT", std::nullopt},
      {"x/nubix-marked-files.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(receivableName(c.announced), c.stored) << c.announced;
}

TEST(ReceivePath, JoinsTheOutputFolder) {
  EXPECT_EQ(receivePath("", "f"), "f");
  EXPECT_EQ(receivePath(".", "f"), "f");
  EXPECT_EQ(receivePath("dl", "f"), "dl/f");
  EXPECT_EQ(receivePath("dl//sub/", "f"), "dl/sub/f");
  EXPECT_EQ(receivePath("/tmp/x/../y", "f"), "/tmp/y/f");
}

}  // namespace
}  // namespace nubix::swarm
