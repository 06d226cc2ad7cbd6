// The relay killed mid-transfer between members behind two routers and
// started again: the punched link carries the transfer to its end, both
// members join the restarted relay through their routers, and a newcomer
// behind a third router, whom only the restarted relay can introduce, is
// punched to and gets the file too.
#include <gtest/gtest.h>

#include "reach/reach_lab.h"
#include "support/file_content.h"

namespace nubix::testing {
namespace {

constexpr std::int64_t MiB = 1 << 20;
constexpr const char* CODE = "0123-reach-lab-relay-back";
constexpr const char* LOST = "lost the relay; still linked to 1 peers; joining again";
constexpr const char* BACK = "joined the relay again";

using RelayRestartTest = ReachLab;

TEST_F(RelayRestartTest, TransferCompletesAndMembersJoinAgain) {
  ASSERT_NO_FATAL_FAILURE(Build({"relay", "keep1", "keep2", "keep3"}));
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  // The seeder's uplink at 16 Mbit/s: the transfer takes seconds, so the
  // relay goes while it runs.
  ASSERT_NO_FATAL_FAILURE(Shape("keep1", "16mbit"));
  auto file = MakeFile("seeder", "big.bin", 8 * MiB, 7);
  auto seeder = Member("seeder", "keep1.1", {"send", "--code", CODE, "big.bin"});
  ASSERT_TRUE(seeder->WaitFor("Code is: ", Process::Stream::out)) << seeder->Stderr();
  auto r1 = Member("r1", "keep2.1", {"--out", ".", "--one-time", CODE});
  ASSERT_TRUE(r1->WaitFor("received big.bin chunk ", Process::Stream::err, 30s)) << r1->Stderr();

  ASSERT_NO_FATAL_FAILURE(StopRelay());
  for (auto* m : {seeder.get(), r1.get()}) ASSERT_TRUE(m->WaitFor(LOST)) << m->Stderr();
  EXPECT_EQ(r1->Stderr().find("complete and verified"), std::string::npos) << "done before the relay left";
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  ASSERT_TRUE(seeder->WaitFor(BACK, Process::Stream::err, 60s)) << seeder->Stderr();

  auto r2 = Member("r2", "keep3.1", {"--out", ".", "--one-time", CODE});
  for (auto* r : {r1.get(), r2.get()}) {
    Patience patience({r->Pid(), seeder->Pid()}, 60s, std::chrono::minutes(3));
    ASSERT_EQ(r->Wait(patience), 0) << r->Stderr();
  }
  EXPECT_EQ(ReadFileContent(root() / "r1" / "big.bin"), ReadFileContent(file));
  EXPECT_EQ(ReadFileContent(root() / "r2" / "big.bin"), ReadFileContent(file));
  EXPECT_NE(r2->Stderr().find("punched"), std::string::npos) << r2->Stderr();
}

}  // namespace
}  // namespace nubix::testing
