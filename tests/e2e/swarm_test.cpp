// Whole transfers between real nubix processes in the test's own network.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <set>

#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

// Starts real nubix processes that share a room by code phrase and judges them from outside, by
// exit status, log text and the files left under root(). Each member runs in a folder named after
// it, so a test makes the seeder's file there first, and starting a second process under the same
// name picks up what the first left on disk. Where the order of arrival matters, a test waits for
// a log line before it starts or kills the next process. Log lines count chunks of one MiB, so a
// file of 300 MiB has 300 of them.
constexpr std::int64_t MiB = 1 << 20;

using SwarmTest = RoomFixture;

// The chunk numbers a member's log says it received.
std::set<int> receivedChunks(const std::string& log, const std::string& name) {
  // A set, so a chunk that one run logs twice counts once.
  std::set<int> chunks;
  std::regex line("received " + name + R"( chunk (\d+)/)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    chunks.insert(std::stoi((*it)[1]));
  return chunks;
}

TEST_F(SwarmTest, SeederReachesEveryReceiver) {
  struct File {
    const char* name;
    std::int64_t size;
  };
  // The sizes sit at the chunk edges: no chunk at all, a second chunk of a single byte, and six
  // chunks with a last one of 12345 bytes.
  const File files[] = {{"empty.txt", 0}, {"edge.bin", MiB + 1}, {"random.bin", 5 * MiB + 12345}};
  std::vector<std::string> send{"send", "--code", "0123-seed-every-one"};
  for (const auto& f : files) {
    MakeFile("seeder", f.name, f.size, static_cast<unsigned>(f.size));
    send.push_back(f.name);
  }
  auto seeder = Member("seeder", send);
  ASSERT_TRUE(seeder->WaitFor("Code is: 0123-seed-every-one", Process::Stream::out)) << seeder->Stdout();

  std::vector<std::unique_ptr<Process>> receivers;
  for (int i = 0; i < 3; ++i) {
    // A missing output folder ends a run with status 1, so it must exist before the receiver
    // starts.
    fs::create_directories(root() / ("r" + std::to_string(i)) / "in");
    receivers.push_back(
        Member("r" + std::to_string(i), {"--out", "in", "--one-time", "0123-seed-every-one"}));
  }
  // Waiting begins only after all three have been started, so their downloads can overlap.
  for (int i = 0; i < 3; ++i) {
    auto& r = receivers[i];
    ASSERT_EQ(r->Wait(60s), 0) << r->Stderr();
    for (const auto& f : files) {
      auto got = root() / ("r" + std::to_string(i)) / "in" / f.name;
      EXPECT_TRUE(SameContent(root() / "seeder" / f.name, got)) << got;
    }
    EXPECT_NE(r->Stderr().find("edge.bin complete and verified"), std::string::npos) << r->Stderr();
    EXPECT_NE(r->Stderr().find("random.bin complete and verified"), std::string::npos) << r->Stderr();
    EXPECT_EQ(r->Stderr().find("empty.txt complete"), std::string::npos);  // nothing to verify
    // Both links to the seeder announce every file at once; each is opened once.
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / ("r" + std::to_string(i)) / "in"), {}), 3);
  }
}

TEST_F(SwarmTest, KilledReceiverResumesWithoutFetchingAgain) {
  const std::int64_t size = 300 * MiB;
  MakeFile("seeder", "big.bin", size, 7);
  auto seeder = Member("seeder", {"send", "--code", "resume-code", "big.bin"});

  auto first = Member("r", {"--one-time", "resume-code"});
  ASSERT_TRUE(first->WaitFor("received big.bin chunk")) << first->Stderr();
  // SIGKILL cannot be caught, so the second run has only what was already on disk to resume from.
  first->Signal(SIGKILL);
  first->Wait();
  std::set<int> before = receivedChunks(first->Stderr(), "big.bin");
  // With all 300 chunks logged there would be nothing left to resume, and the checks below would
  // prove nothing.
  ASSERT_LT(before.size(), 300u) << "the transfer finished before it could be interrupted";

  auto second = Member("r", {"--one-time", "resume-code"});
  ASSERT_EQ(second->Wait(120s), 0) << second->Stderr();
  EXPECT_TRUE(SameContent(root() / "seeder" / "big.bin", root() / "r" / "big.bin"));
  EXPECT_NE(second->Stderr().find("resuming big.bin: "), std::string::npos) << second->Stderr();
  EXPECT_FALSE(fs::exists(root() / "r" / ".big.bin.nubix-part"))
      << "the record goes once the file is verified";
  std::set<int> again = receivedChunks(second->Stderr(), "big.bin");
  // Every chunk logged before the kill was written before the next one was
  // taken, except those still being written; none of the others is fetched twice.
  std::set<int> both;
  for (int c : again) {
    if (before.count(c)) both.insert(c);
  }
  // If the first run logged chunks 0 to 99 and the second 95 to 299, five are in both, which
  // passes; a restart from nothing would repeat all 100.
  EXPECT_LE(both.size(), 8u) << "chunks fetched again after the restart: " << both.size();
  EXPECT_GE(before.size() + again.size(), 300u);
}

TEST_F(SwarmTest, OtherCodePhraseMeetsNobody) {
  MakeFile("seeder", "f.bin", 3 * MiB, 3);
  auto seeder = Member("seeder", {"send", "--code", "right-phrase", "f.bin"});
  auto stranger = Member("stranger", {"--one-time", "wrong-phrase"});
  auto friendly = Member("friend", {"--one-time", "right-phrase"});
  // The friend's success shows that the seeder was up and serving, so the stranger's silence comes
  // from its phrase.
  ASSERT_EQ(friendly->Wait(60s), 0) << friendly->Stderr();
  EXPECT_EQ(stranger->Stderr().find("connected to peer"), std::string::npos) << stranger->Stderr();
  EXPECT_FALSE(fs::exists(root() / "stranger" / "f.bin"));
}

// A one-time receiver ends only once it has heard every member it dialled, so
// the quick completion of one seeder's file does not end it early.
TEST_F(SwarmTest, OneTimeReceiverWaitsForEveryMember) {
  const char* names[] = {"a.bin", "b.bin", "c.bin"};
  std::vector<std::unique_ptr<Process>> seeders;
  for (int i = 0; i < 3; ++i) {
    std::string dir = std::string("s") + names[i];
    MakeFile(dir, names[i], 1000 + i, static_cast<unsigned>(i));
    seeders.push_back(Member(dir, {"send", "--code", "many-seeders", names[i]}));
    ASSERT_TRUE(seeders.back()->WaitFor("seeding"));
  }
  for (int round = 0; round < 3; ++round) {
    // A fresh folder for each round, so a file from an earlier round cannot satisfy the check.
    std::string dir = "r" + std::to_string(round);
    auto r = Member(dir, {"--one-time", "many-seeders"});
    ASSERT_EQ(r->Wait(60s), 0) << r->Stderr();
    for (const char* name : names) EXPECT_TRUE(fs::exists(root() / dir / name)) << dir << "/" << name;
  }
}

// Both members serve and receive at once on the same links; neither may stall.
TEST_F(SwarmTest, TwoSeedersTradeLargeFiles) {
  MakeFile("a", "from-a.bin", 200 * MiB, 11);
  MakeFile("b", "from-b.bin", 200 * MiB, 12);
  auto a = Member("a", {"send", "--code", "trade", "from-a.bin"});
  auto b = Member("b", {"send", "--code", "trade", "from-b.bin"});
  // Neither member is one-time, so the test waits for log lines instead of an exit.
  ASSERT_TRUE(a->WaitFor("from-b.bin complete and verified", Process::Stream::err, 120s)) << a->Stderr();
  ASSERT_TRUE(b->WaitFor("from-a.bin complete and verified", Process::Stream::err, 120s)) << b->Stderr();
  EXPECT_TRUE(SameContent(root() / "a" / "from-a.bin", root() / "b" / "from-a.bin"));
  EXPECT_TRUE(SameContent(root() / "b" / "from-b.bin", root() / "a" / "from-b.bin"));
}

// A source that dies mid-transfer leaves its requests to the other source.
TEST_F(SwarmTest, ReceiverCompletesFromSecondSourceWhenFirstDies) {
  const std::int64_t size = 300 * MiB;
  MakeFile("s1", "same.bin", size, 21);
  // The same size and seed give the same bytes, so both seeders offer one identical file.
  MakeFile("s2", "same.bin", size, 21);
  auto s1 = Member("s1", {"send", "--code", "two-sources", "same.bin"});
  auto s2 = Member("s2", {"send", "--code", "two-sources", "same.bin"});
  ASSERT_TRUE(s1->WaitFor("seeding same.bin"));
  ASSERT_TRUE(s2->WaitFor("seeding same.bin"));
  auto r = Member("r", {"--one-time", "two-sources"});
  // Waiting on the log of s1 itself ensures that it was serving this file when killed; the death
  // of an idle source would test nothing.
  ASSERT_TRUE(s1->WaitFor("sending same.bin chunk")) << s1->Stderr();
  s1->Signal(SIGKILL);
  ASSERT_EQ(r->Wait(120s), 0) << r->Stderr();
  EXPECT_TRUE(SameContent(root() / "s2" / "same.bin", root() / "r" / "same.bin"));
  EXPECT_NE(r->Stderr().find("same.bin complete and verified"), std::string::npos);
}

}  // namespace
}  // namespace nubix::testing
