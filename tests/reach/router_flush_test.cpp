// A router that forgets every connection it tracks (a reboot): the member
// behind it keeps or gets back its place at the relay within about a minute,
// so that a newcomer introduced after the flush links with it and gets the
// file. Routers that keep the port let the member's next packet carry the
// old connection on; one that answers with resets or maps ports afresh ends
// it, and the member joins again.
#include <gtest/gtest.h>

#include "reach/reach_lab.h"
#include "support/file_content.h"

namespace nubix::testing {
namespace {

constexpr const char* CODE = "0123-reach-lab-router-reboot";
// A dead relay connection is noticed within about a minute (TCP keepalive).
constexpr auto ABOUT_A_MINUTE = 75s;

struct FlushCase {
  const char* router;
  bool joinsAgain;  // whether the member's relay connection must end and be made anew
};

void PrintTo(const FlushCase& c, std::ostream* out) { *out << c.router; }

const FlushCase CASES[] = {
    {.router = "keep1", .joinsAgain = false},
    {.router = "reset1", .joinsAgain = true},
    {.router = "fully1", .joinsAgain = true},
};

class RouterFlushTest : public ReachLab, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(RouterFlushTest, MemberIsInTheRoomAgainWithinAMinute) {
  const FlushCase& c = GetParam();
  const std::string home = std::string(c.router) + ".1";
  ASSERT_NO_FATAL_FAILURE(Build({"relay", "pub", c.router}));
  ASSERT_NO_FATAL_FAILURE(StartRelay());
  auto file = MakeFile("seeder", "small.bin", 300'000, 5);
  auto seeder = Member("seeder", home, {"send", "--code", CODE, "small.bin"});
  ASSERT_TRUE(seeder->WaitFor("Code is: ", Process::Stream::out)) << seeder->Stderr();
  ASSERT_TRUE(Relay().WaitFor(" joining room ")) << Relay().Stderr();

  ASSERT_NO_FATAL_FAILURE(Flush(c.router));
  // The newcomer cannot dial through the router: only a seeder that the
  // relay still reaches learns of it and dials it.
  auto receiver = Member("receiver", "pub", {"--out", ".", "--one-time", CODE});
  ASSERT_EQ(receiver->Wait(ABOUT_A_MINUTE), 0) << "seeder:\n"
                                               << seeder->Stderr() << "receiver:\n"
                                               << receiver->Stderr();
  EXPECT_EQ(ReadFileContent(root() / "receiver" / "small.bin"), ReadFileContent(file));
  if (c.joinsAgain) {
    EXPECT_NE(seeder->Stderr().find("joined the relay again"), std::string::npos) << seeder->Stderr();
  }
}

INSTANTIATE_TEST_SUITE_P(Lab, RouterFlushTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.router); });

}  // namespace
}  // namespace nubix::testing
