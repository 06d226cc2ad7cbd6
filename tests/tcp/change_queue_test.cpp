// What the relay keeps to send a member that reads changes: the changes in
// their order, and a full list in their place where one would be dropped.
#include "tcp/change_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace nubix::tcp {
namespace {

std::shared_ptr<const std::string> body(std::uint64_t seq) {
  return std::make_shared<const std::string>("change " + std::to_string(seq));
}

// The changes still to send.
std::vector<std::string> drain(changeQueue& q) {
  std::vector<std::string> out;
  while (auto b = q.Next()) out.push_back(*b);
  return out;
}

TEST(ChangeQueue, SendsChangesInTheirOrder) {
  changeQueue q;
  for (std::uint64_t seq = 1; seq <= 3; ++seq) q.Push(seq, body(seq));
  EXPECT_FALSE(q.TakeFullDue());
  EXPECT_EQ(drain(q), (std::vector<std::string>{"change 1", "change 2", "change 3"}));
}

TEST(ChangeQueue, AFullListTakesThePlaceOfTheChangesItHolds) {
  changeQueue q;
  q.AskFull();  // a member's ask, or its join
  for (std::uint64_t seq = 1; seq <= 4; ++seq) q.Push(seq, body(seq));
  EXPECT_TRUE(q.TakeFullDue());
  EXPECT_FALSE(q.TakeFullDue()) << "one full list per ask";
  q.FullSent(2);  // taken from the room at change 2
  q.Push(5, body(5));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"change 3", "change 4", "change 5"}));
}

TEST(ChangeQueue, AChangeThatWouldBeDroppedMakesAFullListDue) {
  changeQueue q;
  for (std::uint64_t seq = 1; seq <= MAX_QUEUED_CHANGES; ++seq) q.Push(seq, body(seq));
  EXPECT_FALSE(q.TakeFullDue()) << "the queue holds them all";
  q.Push(MAX_QUEUED_CHANGES + 1, body(MAX_QUEUED_CHANGES + 1));
  ASSERT_TRUE(q.TakeFullDue());
  // The full list, taken when it goes out, holds every change so far.
  q.FullSent(MAX_QUEUED_CHANGES + 1);
  EXPECT_TRUE(drain(q).empty());
  q.Push(MAX_QUEUED_CHANGES + 2, body(MAX_QUEUED_CHANGES + 2));
  EXPECT_EQ(drain(q), (std::vector<std::string>{"change " + std::to_string(MAX_QUEUED_CHANGES + 2)}));
}

}  // namespace
}  // namespace nubix::tcp
