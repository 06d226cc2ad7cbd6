// The code phrase is a secret: a whole transfer logged at every level shows
// no part of it on standard error.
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

}  // namespace
}  // namespace nubix::testing
