/*
 * Checks, with fixed inputs and exact results, how an announced name becomes a path in the output
 * folder: receivableName keeps the last path element or refuses the name with nullopt, and
 * receivePath joins a name to the folder.
 */
#include "swarm/file_name.h"

#include <gtest/gtest.h>

namespace nubix::swarm {
namespace {

TEST(ReceivableName, ReducesToTheFinalElementOrRefuses) {
  struct Case {
    std::string announced;
    std::optional<std::string> stored;
  };
  // The NUL case passes its length, 3, because a string built from the bare literal would stop at
  // "a". The c1 literal is split because the c of "csi" would otherwise be read as one more digit
  // of the hex escape.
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
