// The code phrase as people pass it on: the line a seeder prints for the
// other computer joins its room, and no log line shows any part of the
// phrase, which is a secret.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

using PhraseTest = RoomFixture;

TEST_F(PhraseTest, NoLogLineOfATransferHoldsThePhrase) {
  const std::string phrase = "0524-canal-nvoa-result-pretty-Adam";  // an unknown word and a capital too
  MakeFile("s", "f.bin", (3 << 20) + 7, 3);
  auto seeder = Member("s", {"--debug", "send", "--code", phrase, "f.bin"}, {"LOGGER=trace"});
  ASSERT_TRUE(seeder->WaitFor("Code is: " + phrase, Process::Stream::out)) << seeder->Stdout();
  auto receiver = Member("r", {"--debug", "--one-time", phrase}, {"LOGGER=trace"});
  ASSERT_EQ(receiver->Wait(60s), 0) << receiver->Stderr();
  EXPECT_TRUE(SameContent(root() / "s" / "f.bin", root() / "r" / "f.bin"));
  seeder->Signal(SIGTERM);
  ASSERT_EQ(seeder->Wait(), 0);
  ASSERT_TRUE(receiver->WaitForStreamsClosed());
  ASSERT_TRUE(seeder->WaitForStreamsClosed());

  EXPECT_NE(receiver->Stderr().find("word 2 of the phrase is not in the word list"), std::string::npos);
  for (const Process* p : {seeder.get(), receiver.get()}) {
    std::string log = p->Stderr();
    EXPECT_NE(log.find("[trace]\t"), std::string::npos);
    for (size_t start = 0; start < phrase.size();) {
      size_t end = std::min(phrase.find('-', start), phrase.size());
      std::string part = phrase.substr(start, end - start);
      EXPECT_EQ(log.find(part), std::string::npos) << part << " in\n" << log;
      start = end + 1;
    }
  }
}

// The seeder meets at a relay of its own (the fixture's --relay); the line it
// prints, run as it is on the other computer, meets there too and receives
// the file.
TEST_F(PhraseTest, TheLineForTheOtherComputerJoinsTheRoom) {
  MakeFile("s", "f.bin", (2 << 20) + 1, 4);
  auto seeder = Member("s", {"send", "f.bin"});
  auto lineWritten = [](std::string_view out) {
    size_t at = out.find("\n\tnubix ");
    return at != std::string_view::npos && out.find('\n', at + 1) != std::string_view::npos;
  };
  ASSERT_TRUE(seeder->WaitForText(lineWritten, Process::Stream::out)) << seeder->Stdout();
  std::string out = seeder->Stdout();
  size_t start = out.find("\tnubix ") + 1;
  std::string line = out.substr(start, out.find('\n', start) - start);
  EXPECT_EQ(line.rfind("nubix --relay " + relay() + " ", 0), 0u) << line;

  std::vector<std::string> argv{NUBIX_BINARY};
  for (size_t at = line.find(' ') + 1; at <= line.size();) {  // a generated phrase needs no quotes
    size_t end = std::min(line.find(' ', at), line.size());
    argv.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  fs::create_directories(root() / "r");
  Process receiver(argv, ProcessOptions{.unset = {"LOGGER", "NUBIX_RELAY"}, .cwd = (root() / "r").string()});
  ASSERT_TRUE(receiver.WaitFor("f.bin complete and verified")) << receiver.Stderr();
  EXPECT_TRUE(SameContent(root() / "s" / "f.bin", root() / "r" / "f.bin"));
  receiver.Signal(SIGTERM);
  EXPECT_EQ(receiver.Wait(), 0);
  seeder->Signal(SIGTERM);
  EXPECT_EQ(seeder->Wait(), 0);
}

}  // namespace
}  // namespace nubix::testing
