// A stranger fills a room with joins from the receiver's own address: the
// relay refuses the receiver, which is told once (an extended member; a
// plain one is refused without a word, as ever), keeps trying with back-off
// instead of exiting, and gets in, and gets its file, once a place is free.
#include <gtest/gtest.h>

#include "hostile/hostile_peer.h"
#include "hostile/hostile_room.h"

namespace nubix::testing {
namespace {

constexpr const char* CODE = "refused-from-here";
constexpr const char* TOLD = "the relay refuses more members of this room from this address";

// Three members from one address at most: the seeder and two strangers fill it.
class AddressRefusal : public RoomFixture, public ::testing::WithParamInterface<bool> {
 public:
  AddressRefusal() { relayEnv_ = {"NUBIX_RELAY_ROOM_JOINS_PER_ADDRESS=3"}; }
};

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_P(AddressRefusal, TheMemberKeepsTryingWithBackOffAndGetsInOnceThereIsRoom) {
  const bool plain = GetParam();
  MakeFile("seeder", "f.bin", 1 << 20, 3);
  auto seeder = Member("seeder", {"send", "--code", CODE, "f.bin"});
  ASSERT_TRUE(seeder->WaitFor("seeding f.bin")) << seeder->Stderr();
  std::vector<std::unique_ptr<hostile::RelayMember>> strangers;
  for (int i = 0; i < 2; ++i) {
    auto joined = hostile::RelayMember::Join(relay(), CODE, "127.0.0.1:9");
    ASSERT_TRUE(joined) << joined.error().Message();
    strangers.push_back(std::move(*joined));
  }
  ASSERT_TRUE(strangers.back()->WaitFor([](const hostile::Members& m) { return m.size() == 2; }));

  fs::create_directories(root() / "receiver" / "in");
  auto receiver = Member("receiver", {"--debug", "--out", "in", "--one-time", CODE},
                         plain ? std::vector<std::string>{"NUBIX_WIRE=plain"} : std::vector<std::string>{});
  // Refused again and again, the waits doubling: 1 s, 2 s, then 4 s.
  const std::string again = plain ? "the relay closed the connection before a list; joining again in "
                                  : "refused by the relay; joining again in ";
  ASSERT_TRUE(receiver->WaitFor(again + "4 s", Process::Stream::err, 60s)) << receiver->Stderr();
  EXPECT_FALSE(receiver->Wait(std::chrono::milliseconds(0)).has_value())
      << "it ended: " << receiver->Stderr();
  EXPECT_EQ(count(receiver->Stderr(), TOLD), plain ? 0u : 1u) << receiver->Stderr();
  EXPECT_EQ(count(receiver->Stderr(), "joined the relay again"), 0u) << "it was never in";

  strangers.pop_back();  // a place is free
  Patience patience({receiver->Pid(), seeder->Pid()}, 60s);
  ASSERT_EQ(receiver->Wait(patience), 0) << receiver->Stderr();
  EXPECT_TRUE(SameContent(root() / "seeder" / "f.bin", root() / "receiver" / "in" / "f.bin"));
  EXPECT_EQ(count(receiver->Stderr(), "joined the relay again"), 1u) << receiver->Stderr();
  EXPECT_EQ(count(receiver->Stderr(), TOLD), plain ? 0u : 1u) << receiver->Stderr();
}

INSTANTIATE_TEST_SUITE_P(Hostile, AddressRefusal, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "PlainMember" : "ExtendedMember";
                         });

}  // namespace
}  // namespace nubix::testing
