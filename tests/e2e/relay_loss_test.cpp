// Losing the relay ends no transfer: members keep their links while the relay
// is gone, join it again once it is back, and a member that joins the
// restarted relay finds them there.
#include <gtest/gtest.h>

#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

constexpr std::int64_t MiB = 1 << 20;
constexpr const char* CODE = "0123-relay-gone-back";
constexpr const char* LOST = "lost the relay; still linked to 1 peers; joining again";

using RelayLossTest = RoomFixture;

TEST_F(RelayLossTest, TransferOutlivesTheRelayAndMembersJoinItAgain) {
  // Loopback at 24 Mbit/s: the transfer takes several seconds, so the relay
  // goes while it runs.
  auto shaped = RunProcess({"/usr/sbin/tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "24mbit",
                            "burst", "256kb", "latency", "100ms"});
  ASSERT_EQ(shaped.status, 0) << shaped.err;
  MakeFile("seeder", "big.bin", 24 * MiB, 7);
  auto seeder = Member("seeder", {"send", "--code", CODE, "big.bin"});
  ASSERT_TRUE(seeder->WaitFor("Code is: ", Process::Stream::out)) << seeder->Stdout();
  fs::create_directories(root() / "r1" / "in");
  auto r1 = Member("r1", {"--out", "in", "--one-time", CODE});
  ASSERT_TRUE(r1->WaitFor("received big.bin chunk ", Process::Stream::err, 60s)) << r1->Stderr();

  StopRelay();
  ASSERT_TRUE(seeder->WaitFor(LOST)) << seeder->Stderr();
  ASSERT_TRUE(r1->WaitFor(LOST)) << r1->Stderr();
  EXPECT_EQ(r1->Stderr().find("complete and verified"), std::string::npos) << "done before the relay left";
  StartRelay();
  ASSERT_TRUE(seeder->WaitFor("joined the relay again", Process::Stream::err, 60s)) << seeder->Stderr();

  // Only the restarted relay can introduce a newcomer to the seeder.
  fs::create_directories(root() / "r2" / "in");
  auto r2 = Member("r2", {"--out", "in", "--one-time", CODE});
  for (auto* r : {r1.get(), r2.get()}) {
    Patience patience({r->Pid(), seeder->Pid()}, 30s, std::chrono::minutes(3));
    ASSERT_EQ(r->Wait(patience), 0) << r->Stderr();
  }
  EXPECT_TRUE(SameContent(root() / "seeder" / "big.bin", root() / "r1" / "in" / "big.bin"));
  EXPECT_TRUE(SameContent(root() / "seeder" / "big.bin", root() / "r2" / "in" / "big.bin"));
  // Said once, not for every try.
  EXPECT_EQ(seeder->Stderr().find(LOST), seeder->Stderr().rfind(LOST));
}

}  // namespace
}  // namespace nubix::testing
