// The uplink gate: which waiting chunk gets a freed slot, and that no slot is
// lost when a link ends while it waits or holds one.
#include "swarm/uplink_gate.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "runtime/pool.h"
#include "runtime/spawn.h"

namespace nubix::swarm {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<UplinkTurn> newTurn() { return std::make_shared<UplinkTurn>(runtime::Executor(), 1); }

// Returns once the strand has run everything posted to it before.
void settle(const runtime::Strand& strand) {
  std::promise<void> reached;
  asio::post(strand, [&reached] { reached.set_value(); });
  reached.get_future().wait();
}

// A task that asks for a slot, on a strand of its own.
struct asking {
  runtime::Strand strand;
  std::future<std::shared_ptr<uplinkSlot>> slot;
};

// Whether the task was given a slot (or ended) by now. A grant or a close
// wakes the task on its strand, whose end may post its result there once
// more: after two rounds on the strand, "no" means none came, without a wait
// for one that might.
bool ended(asking& a) {
  settle(a.strand);
  settle(a.strand);
  return a.slot.wait_for(0ms) == std::future_status::ready;
}

// Waits for the task to be given a slot or to end (the limit guards a hang).
bool endsSoon(asking& a) { return a.slot.wait_for(10s) == std::future_status::ready; }

// The gate under test and the tasks that ask it for slots. At the end every
// turn leaves the gate and every task ends before the gate goes, so that no
// slot outlives it, also when a check failed part way.
class gateUnderTest {
 public:
  explicit gateUnderTest(int slots) : gate_(slots) {}
  ~gateUnderTest() {
    for (const auto& turn : turns_) gate_.Forget(turn);
    for (const auto& strand : strands_) {
      settle(strand);
      settle(strand);
    }
  }
  gateUnderTest(const gateUnderTest&) = delete;
  gateUnderTest& operator=(const gateUnderTest&) = delete;

  // Starts to acquire a slot for the chunk `key` on `turn` (a new one by
  // default); returns once the task waits in the queue behind those started
  // before it (or holds a slot): its steps up to the wait run on its strand
  // ahead of what is posted there after them.
  asking Acquire(std::string key, std::shared_ptr<UplinkTurn> turn = newTurn()) {
    auto strand = runtime::NewStrand();
    turns_.push_back(turn);
    strands_.push_back(strand);
    auto f = asio::co_spawn(strand, gate_.Acquire(std::move(turn), std::move(key)), asio::use_future);
    settle(strand);
    return {strand, std::move(f)};
  }
  void Forget(const std::shared_ptr<UplinkTurn>& turn) { gate_.Forget(turn); }

 private:
  uplinkGate gate_;
  std::vector<std::shared_ptr<UplinkTurn>> turns_;
  std::vector<runtime::Strand> strands_;
};

TEST(UplinkGate, AFreedSlotGoesToTheChunkSentFewestTimesThenTheEarliest) {
  gateUnderTest gate(1);
  auto held = gate.Acquire("a").slot.get();  // "a" sent once
  ASSERT_TRUE(held);
  auto again = gate.Acquire("a");
  auto fresh = gate.Acquire("b");
  auto later = gate.Acquire("c");
  EXPECT_FALSE(ended(again));

  held->Release();
  ASSERT_TRUE(endsSoon(fresh));  // "b" was never sent: ahead of the earlier "a"
  EXPECT_FALSE(ended(again));
  EXPECT_FALSE(ended(later));
  auto b = fresh.slot.get();
  b->Release();
  b->Release();                  // a second release gives back nothing more
  ASSERT_TRUE(endsSoon(later));  // "c" ties with nothing sent
  EXPECT_FALSE(ended(again));
  later.slot.get().reset();  // destroying a slot releases it
  ASSERT_TRUE(endsSoon(again));
  EXPECT_TRUE(again.slot.get());
}

TEST(UplinkGate, AnEndingLinkLosesNoSlot) {
  gateUnderTest gate(1);
  auto holder = gate.Acquire("a").slot.get();
  auto leaving = newTurn();
  auto waiting = gate.Acquire("b", leaving);
  EXPECT_FALSE(ended(waiting));
  gate.Forget(leaving);  // leaves the queue while waiting
  ASSERT_TRUE(endsSoon(waiting));
  EXPECT_FALSE(waiting.slot.get());

  // Granted and then forgotten before it took the slot: the slot comes back.
  auto granted = newTurn();
  auto taking = gate.Acquire("c", granted);
  EXPECT_FALSE(ended(taking));
  holder.reset();
  ASSERT_TRUE(endsSoon(taking));
  auto slot = taking.slot.get();
  ASSERT_TRUE(slot);
  slot.reset();
  gate.Forget(granted);
  auto next = gate.Acquire("d");
  ASSERT_TRUE(endsSoon(next));
  EXPECT_TRUE(next.slot.get());
}

}  // namespace
}  // namespace nubix::swarm
