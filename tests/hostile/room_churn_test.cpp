// A stranger with the room id churns fresh, long member ids through the room,
// a few at a time: the members keep what the room holds now, not every id
// ever listed, so their memory does not grow with the churn.
#include <gtest/gtest.h>

#include <deque>

#include "hostile/hostile_room.h"

namespace nubix::testing {
namespace {

using RoomChurn = RoomFixture;

// Churns `joins` fresh ids of kIdBytes through the room, kAtOnce at a time,
// each listed at a port where nothing listens (the members' dials fail at
// once); after each batch has left, `observer` sees the room hold the two
// members alone again, so the churn goes at the relay's pace.
constexpr int kAtOnce = 10;
constexpr std::size_t kIdBytes = 3900;  // a join stays under the relay's 4 KiB

void churn(const std::string& relay, const std::string& code, hostile::RelayMember& observer, int from,
           int joins) {
  for (int batch = from; batch < from + joins; batch += kAtOnce) {
    std::vector<std::unique_ptr<hostile::RelayMember>> strangers;
    for (int i = batch; i < batch + kAtOnce; ++i) {
      std::string id = std::to_string(i);
      id.resize(kIdBytes, 'x');
      auto joined = hostile::RelayMember::Join(relay, code, "127.0.0.1:9", std::move(id));
      ASSERT_TRUE(joined) << "join " << i << ": " << joined.error().Message();
      strangers.push_back(std::move(*joined));
    }
    strangers.clear();
    ASSERT_TRUE(observer.WaitFor([](const hostile::Members& m) { return m.size() == 2; }, 60s));
  }
}

// Churn costs the members no memory that grows with it: what they keep is
// bounded by the room. Every id kept would be 62 MB over the run; the churn
// itself (lists, failed dials) raises the peak by some 20-30 MB however long
// it goes on.
TEST_F(RoomChurn, MembersForgetTheIdsThatLeft) {
  constexpr int kJoins = 16000;
  const std::string code = "room-churn";
  MakeFile("seeder", "f.bin", 3 * MiB, 7);
  auto seeder = Member("seeder", {"send", "--code", code, "f.bin"});
  ASSERT_TRUE(seeder->WaitFor("seeding f.bin")) << seeder->Stderr();
  auto receiver = Member("receiver", {code});
  ASSERT_TRUE(receiver->WaitFor("f.bin complete and verified")) << receiver->Stderr();
  const std::int64_t seederBefore = PeakMemoryKiB(seeder->Pid());
  const std::int64_t receiverBefore = PeakMemoryKiB(receiver->Pid());

  auto observer = hostile::RelayMember::Join(relay(), code);
  ASSERT_TRUE(observer);
  ASSERT_NO_FATAL_FAILURE(churn(relay(), code, **observer, 0, kJoins));
  const std::int64_t seederGrew = PeakMemoryKiB(seeder->Pid()) - seederBefore;
  const std::int64_t receiverGrew = PeakMemoryKiB(receiver->Pid()) - receiverBefore;
  std::printf("peak memory grew by %lld KiB (seeder) and %lld KiB (receiver) over %d ids of %zu bytes\n",
              static_cast<long long>(seederGrew), static_cast<long long>(receiverGrew), kJoins, kIdBytes);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident memory counts the sanitizer's shadow";
#endif
  EXPECT_LT(seederGrew, 40 * 1024);
  EXPECT_LT(receiverGrew, 40 * 1024);
}

}  // namespace
}  // namespace nubix::testing
