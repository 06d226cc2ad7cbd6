#include "store/folder_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubix::store {
namespace {

using Folders = std::vector<std::string>;

TEST(FolderBudget, CountsEachFolderOnceAndRefusesWhatDoesNotFit) {
  folderBudget budget(5);
  struct Step {
    Folders folders;
    bool taken;
    int after;
  } steps[] = {
      {{}, true, 0},                // a file directly in the output folder
      {{"a", "b"}, true, 2},        //
      {{"a", "b"}, true, 2},        // the same folders again
      {{"a", "c"}, true, 3},        // one new beside a known one
      {{"b", "a"}, true, 5},        // names count by their place, not alone
      {{"a", "d"}, false, 5},       // one past the budget
      {{"a", "b"}, true, 5},        // known folders still take files
      {{"x", "y", "z"}, false, 5},  // nothing of a path that does not fit is counted
  };
  for (const auto& s : steps) {
    EXPECT_EQ(budget.Take(s.folders), s.taken) << ::testing::PrintToString(s.folders);
    EXPECT_EQ(budget.Taken(), s.after) << ::testing::PrintToString(s.folders);
  }
}

TEST(FolderBudget, TakesAnHonestTreeOf19000FilesIn2000Folders) {
  folderBudget budget;
  for (int f = 0; f < 19'000; ++f) {
    int folder = f % 2'000;
    ASSERT_TRUE(budget.Take({"src", "m" + std::to_string(folder / 40), "p" + std::to_string(folder)}))
        << "file " << f;
  }
  EXPECT_LE(budget.Taken(), MAX_RECEIVED_FOLDERS);
}

}  // namespace
}  // namespace nubix::store
