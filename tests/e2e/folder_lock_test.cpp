// One receiver per output folder at a time: a second one ends at once
// naming the folder, and a receiver that was killed leaves no lock behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

constexpr std::int64_t MiB = 1 << 20;

using FolderLockTest = RoomFixture;

TEST_F(FolderLockTest, SecondReceiverIntoOneFolderEndsAtOnce) {
  MakeFile("s", "f.bin", 30 * MiB, 21);
  auto seeder = Member("s", {"send", "--code", "one-folder", "f.bin"});
  fs::create_directories(root() / "r" / "in");
  auto first = Member("r", {"--out", "in", "--one-time", "one-folder"});
  ASSERT_TRUE(first->WaitFor("received f.bin chunk")) << first->Stderr();
  seeder->Signal(SIGSTOP);  // the first cannot finish meanwhile

  // The same folder by another spelling is the same folder.
  for (const std::string& out : {std::string("in"), std::string("./in/"), (root() / "r" / "in").string()}) {
    SCOPED_TRACE(out);
    auto second = Member("r", {"--out", out, "--one-time", "one-folder"});
    ASSERT_EQ(second->Wait(), 1) << second->Stderr();
    second->WaitForStreamsClosed();
    EXPECT_EQ(second->Stdout(),
              "another nubix is receiving into " + out + ": one receiver per folder at a time\n");
    EXPECT_EQ(second->Stderr().find("connected to peer"), std::string::npos) << second->Stderr();
  }

  first->Signal(SIGKILL);
  first->Wait();
  seeder->Signal(SIGCONT);
  auto again = Member("r", {"--out", "in", "--one-time", "one-folder"});
  ASSERT_EQ(again->Wait(60s), 0) << again->Stderr();
  EXPECT_TRUE(SameContent(root() / "s" / "f.bin", root() / "r" / "in" / "f.bin"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root() / "r" / "in"))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"f.bin"}) << "nothing received twice, nothing left beside it";
}

}  // namespace
}  // namespace nubix::testing
