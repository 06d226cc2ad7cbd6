// How a run ends when it is stopped or left without a source: an interrupted
// one-time run says what is missing and ends with 128 + the signal, its
// resume completes; a seeder stopped by the user ends with 0.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/last_line.h"
#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

constexpr std::int64_t MiB = 1 << 20;

using EndingTest = RoomFixture;

struct SignalCase {
  int sig;
  int status;
};

class InterruptedOneTime : public EndingTest, public ::testing::WithParamInterface<SignalCase> {};

// The seeder is held still part way, so the receiver cannot finish before
// the signal; the same command afterwards resumes and completes.
TEST_P(InterruptedOneTime, EndsWithTheSignalsStatusAndResumes) {
  MakeFile("s", "big.bin", 40 * MiB, 11);
  MakeFile("s", "small.bin", 3 * MiB, 12);
  auto seeder = Member("s", {"send", "--code", "interrupted-run", "big.bin", "small.bin"});
  auto first = Member("r", {"--one-time", "interrupted-run"});
  ASSERT_TRUE(first->WaitFor("received big.bin chunk")) << first->Stderr();
  seeder->Signal(SIGSTOP);
  first->Signal(GetParam().sig);
  auto status = first->Wait();
  seeder->Signal(SIGCONT);
  ASSERT_EQ(status, GetParam().status) << first->Stderr();
  first->WaitForStreamsClosed();
  const std::string line = LastLine(first->Stderr());
  EXPECT_TRUE(line == "1 of 2 files incomplete; run the same command again to resume" ||
              line == "2 of 2 files incomplete; run the same command again to resume")
      << first->Stderr();
  EXPECT_EQ(first->Stdout(), "");

  auto again = Member("r", {"--one-time", "interrupted-run"});
  ASSERT_EQ(again->Wait(60s), 0) << again->Stderr();
  EXPECT_NE(again->Stderr().find("resuming big.bin: "), std::string::npos) << again->Stderr();
  EXPECT_TRUE(SameContent(root() / "s" / "big.bin", root() / "r" / "big.bin"));
  EXPECT_TRUE(SameContent(root() / "s" / "small.bin", root() / "r" / "small.bin"));

  // A complete one-time run stopped now would have nothing missing; the
  // seeder, stopped by the user, ends well.
  seeder->Signal(GetParam().sig);
  EXPECT_EQ(seeder->Wait(), 0) << seeder->Stderr();
  seeder->WaitForStreamsClosed();
  EXPECT_EQ(seeder->Stderr().find("incomplete"), std::string::npos) << seeder->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedOneTime,
                         ::testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}),
                         [](const auto& info) {
                           return std::string(info.param.sig == SIGINT ? "INT" : "TERM");
                         });

// A one-time run that has learned of no file yet has not done what it was
// started for either; a receiver without --one-time is a seeder once stopped.
TEST_F(EndingTest, InterruptedBeforeAnyFile) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string last;
  };
  const Case cases[] = {
      {{"--one-time", "empty-room"}, 130, "nothing received: no file was offered in the room yet"},
      {{"empty-room"}, 0, ""},
  };
  // A member that offers nothing: linked to it, the run is under way.
  auto other = Member("o", {"empty-room"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    auto r = Member("r", c.args);
    ASSERT_TRUE(r->WaitFor("connected to peer")) << r->Stderr();
    r->Signal(SIGINT);
    ASSERT_EQ(r->Wait(), c.status) << r->Stderr();
    r->WaitForStreamsClosed();
    if (!c.last.empty()) {
      EXPECT_EQ(LastLine(r->Stderr()), c.last);
    }
    EXPECT_EQ(r->Stderr().find("incomplete"), std::string::npos) << r->Stderr();
  }
}

// The only source leaves part way: after about 30 s one line says so and the
// run waits; a source that comes back lets it complete.
TEST_F(EndingTest, SourceGoneIsSaidOnceThenTheRunWaits) {
  MakeFile("s", "big.bin", 40 * MiB, 13);
  auto seeder = Member("s", {"send", "--code", "source-gone", "big.bin"});
  auto r = Member("r", {"--one-time", "source-gone"});
  ASSERT_TRUE(r->WaitFor("received big.bin chunk")) << r->Stderr();
  seeder->Signal(SIGKILL);
  seeder->Wait();
  const std::string said =
      "no peer in the room has held the rest of big.bin for 30 s; waiting for one that does";
  ASSERT_TRUE(r->WaitFor(said, Process::Stream::err, 60s)) << r->Stderr();
  EXPECT_FALSE(r->Wait(0ms)) << "the run waits";
  auto back = Member("s", {"send", "--code", "source-gone", "big.bin"});
  ASSERT_EQ(r->Wait(60s), 0) << r->Stderr();
  EXPECT_TRUE(SameContent(root() / "s" / "big.bin", root() / "r" / "big.bin"));
  const std::string log = r->Stderr();
  EXPECT_EQ(log.find(said), log.rfind(said)) << "said once";
}

}  // namespace
}  // namespace nubix::testing
