/*
 * Runs CheckTreePath over two tables, one of paths it takes and one of paths it refuses. Taken
 * paths are compared as split folders and name, then joined again with TreePathText; refused ones
 * must give a message containing the stated reason. Some rows sit on both sides of a limit, such
 * as names of 255 and 256 bytes, or MAX_TREE_DEPTH folders and one more.
 */
#include "store/tree_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubix::store {
namespace {

// A path through `folders` folders named "d" to a file "x".
std::string pathOfDepth(std::size_t folders) {
  std::string path;
  for (std::size_t i = 0; i < folders; ++i) path += "d/";
  return path + "x";
}

TEST(TreePath, TakesPathsThatStayInsideTheOutputFolder) {
  const std::string deepest = pathOfDepth(MAX_TREE_DEPTH);
  struct Case {
    std::string path;
    treePlace want;
  } cases[] = {
      {"photos/a.jpg", {{"photos"}, "a.jpg"}},
      {"a/b/c/d.txt", {{"a", "b", "c"}, "d.txt"}},
      {"top.txt", {{}, "top.txt"}},
      {"d/.hidden/.profile", {{"d", ".hidden"}, ".profile"}},  // dots are kept inside a tree
      {"d/..x/x..", {{"d", "..x"}, "x.."}},
      {"d/a\\b", {{"d"}, "a\\b"}},  // a backslash is part of a name
      {"\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt",
       {{"\xc3\xa9t\xc3\xa9"}, "\xe6\x97\xa5\xe6\x9c\xac.txt"}},
      {"d/" + std::string(255, 'n'), {{"d"}, std::string(255, 'n')}},
      {deepest, {std::vector<std::string>(MAX_TREE_DEPTH, "d"), "x"}},
  };
  for (const auto& c : cases) {
    auto place = CheckTreePath(c.path);
    ASSERT_TRUE(place) << c.path << ": " << place.error().Message();
    EXPECT_EQ(*place, c.want) << c.path;
    // Splitting and joining must give back the same text, so nothing in a taken path may be
    // normalised or dropped.
    EXPECT_EQ(TreePathText(*place), c.path);
  }
}

TEST(TreePath, RefusesEveryOtherPathAndSaysWhy) {
  // Eight bytes are added per round, so with a limit of 4095 the loop stops at 4096, after 512
  // folders. That is also far past the depth limit, yet the message has to name the length.
  std::string longPath;
  while (longPath.size() <= MAX_TREE_PATH) longPath += "abcdefg/";
  longPath += "x";
  // The rule on a leading "." concerns the first element: .config/x is refused here, while
  // d/.hidden/.profile passes above.
  struct Case {
    std::string path;
    std::string why;
  } cases[] = {
      {"", "empty"},
      {"/etc/x", "absolute"},
      {"//x", "absolute"},
      {"../x", "\"..\""},
      {"d/../../x", "\"..\""},
      {"d/..", "\"..\""},
      {"./x", "\".\""},
      {"d/./x", "\".\""},
      {"d//x", "empty element"},
      {"d/", "empty element"},  // a trailing slash
      {"d/" + std::string(256, 'n'), "longer than 255"},
      {longPath, "longer than 4095"},
      {"d/a\nb", "control character"},
      {"d/a\x1b[2Jb", "control character"},
      {".config/x", "beginning with \".\""},
      {"..d/x", "beginning with \".\""},
      {"d/NUBIX-MARKED-FILES.TXT", "marker"},
      {"nubix-marked-files.txt/x", "marker"},
      {"d/.x.nubix-part", "partial-download record"},
      {"d/.x.nubix-part.tmp", "partial-download record"},
      {"d/.nubix-part-abc", "partial-download record"},
      {pathOfDepth(MAX_TREE_DEPTH + 1), "more than 64 folders"},
  };
  for (const auto& c : cases) {
    auto place = CheckTreePath(c.path);
    ASSERT_FALSE(place) << c.path;
    EXPECT_NE(place.error().Message().find(c.why), std::string::npos)
        << c.path << ": " << place.error().Message();
  }
}

}  // namespace
}  // namespace nubix::store
