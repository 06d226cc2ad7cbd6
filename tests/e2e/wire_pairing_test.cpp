// Transfers between members that speak the extended wire and members held to
// the plain protocol (NUBIX_WIRE=plain), in every pairing and in one room.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

constexpr std::int64_t MiB = 1 << 20;
const std::string kTakesBlocks = "takes chunks as blocks";

using WirePairingTest = RoomFixture;

std::vector<std::string> wire(bool plain) { return {plain ? "NUBIX_WIRE=plain" : "NUBIX_WIRE="}; }

bool saysBlocks(Process& p) { return p.Stderr().find(kTakesBlocks) != std::string::npos; }

TEST_F(WirePairingTest, EveryPairingTransfersWhole) {
  struct Case {
    const char* name;
    bool seederPlain, receiverPlain;
  } cases[] = {{"fast-fast", false, false}, {"fast-plain", false, true}, {"plain-fast", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string code = std::string("4321-") + c.name;
    std::string dir = std::string("s-") + c.name;
    MakeFile(dir, "pair.bin", 5 * MiB + 777, 3);
    auto seeder = Member(dir, {"--debug", "send", "--code", code, "pair.bin"}, wire(c.seederPlain));
    ASSERT_TRUE(seeder->WaitFor("Code is: " + code, Process::Stream::out)) << seeder->Stdout();
    std::string out = std::string("r-") + c.name;
    auto receiver = Member(out, {"--debug", "--one-time", code}, wire(c.receiverPlain));
    ASSERT_EQ(receiver->Wait(60s), 0) << receiver->Stderr();
    EXPECT_TRUE(SameContent(root() / dir / "pair.bin", root() / out / "pair.bin"));
    EXPECT_NE(receiver->Stderr().find("pair.bin complete and verified"), std::string::npos);
    // Blocks are used on a link only when both ends announced them.
    bool both = !c.seederPlain && !c.receiverPlain;
    EXPECT_EQ(saysBlocks(*receiver), both) << receiver->Stderr();
    seeder->Signal(SIGTERM);
    seeder->Wait();
    EXPECT_EQ(saysBlocks(*seeder), both) << seeder->Stderr();
  }
}

TEST_F(WirePairingTest, MixedRoomDeliversEveryFileToEveryone) {
  const std::string code = "5678-mixed-room";
  MakeFile("plain-seeder", "from-plain.bin", 4 * MiB + 3, 11);
  MakeFile("fast-seeder", "from-fast.bin", 6 * MiB + 5, 12);
  auto plainSeeder = Member("plain-seeder", {"send", "--code", code, "from-plain.bin"}, wire(true));
  auto fastSeeder = Member("fast-seeder", {"send", "--code", code, "from-fast.bin"}, wire(false));
  ASSERT_TRUE(plainSeeder->WaitFor("Code is: " + code, Process::Stream::out));
  ASSERT_TRUE(fastSeeder->WaitFor("Code is: " + code, Process::Stream::out));
  // Both seeders know both files before the receivers come, so each receiver
  // learns both from whichever seeder it links to first.
  ASSERT_TRUE(plainSeeder->WaitFor("from-fast.bin complete and verified"));
  ASSERT_TRUE(fastSeeder->WaitFor("from-plain.bin complete and verified"));

  struct Receiver {
    std::string dir;
    bool plain;
  } receivers[] = {{"plain-r1", true}, {"plain-r2", true}, {"fast-r1", false}, {"fast-r2", false}};
  std::vector<std::unique_ptr<Process>> running;
  for (const auto& r : receivers)
    running.push_back(Member(r.dir, {"--debug", "--one-time", code}, wire(r.plain)));
  for (size_t i = 0; i < running.size(); ++i) {
    SCOPED_TRACE(receivers[i].dir);
    ASSERT_EQ(running[i]->Wait(90s), 0) << running[i]->Stderr();
    for (const auto& [from, name] :
         {std::pair{"plain-seeder", "from-plain.bin"}, {"fast-seeder", "from-fast.bin"}}) {
      EXPECT_TRUE(SameContent(root() / from / name, root() / receivers[i].dir / name)) << name;
    }
    // A fast receiver takes blocks at least from the fast seeder; a plain one never.
    EXPECT_EQ(saysBlocks(*running[i]), !receivers[i].plain) << running[i]->Stderr();
  }
}

}  // namespace
}  // namespace nubix::testing
