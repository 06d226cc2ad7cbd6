// The uplink gate: which waiting chunk gets a freed slot, and that no slot is
// lost when a link ends while it waits or holds one.
#include "swarm/uplink_gate.h"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/pool.h"
#include "runtime/spawn.h"

namespace nubix::swarm {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<UplinkTurn> newTurn() { return std::make_shared<UplinkTurn>(runtime::Executor(), 1); }

// Starts to acquire a slot, and gives the task time to queue behind those
// started before it.
std::future<std::shared_ptr<uplinkSlot>> acquire(uplinkGate& gate, std::shared_ptr<UplinkTurn> turn,
                                                 std::string key) {
  auto f =
      asio::co_spawn(runtime::NewStrand(), gate.Acquire(std::move(turn), std::move(key)), asio::use_future);
  std::this_thread::sleep_for(20ms);
  return f;
}

bool ready(std::future<std::shared_ptr<uplinkSlot>>& f, std::chrono::milliseconds wait = 0ms) {
  return f.wait_for(wait) == std::future_status::ready;
}

TEST(UplinkGate, AFreedSlotGoesToTheChunkSentFewestTimesThenTheEarliest) {
  uplinkGate gate(1);
  auto held = acquire(gate, newTurn(), "a").get();  // "a" sent once
  ASSERT_TRUE(held);
  auto again = acquire(gate, newTurn(), "a");
  auto fresh = acquire(gate, newTurn(), "b");
  auto later = acquire(gate, newTurn(), "c");
  EXPECT_FALSE(ready(again, 50ms));

  held->Release();
  ASSERT_TRUE(ready(fresh, 5s));  // "b" was never sent: ahead of the earlier "a"
  EXPECT_FALSE(ready(again, 50ms));
  EXPECT_FALSE(ready(later));
  auto b = fresh.get();
  b->Release();
  b->Release();                   // a second release gives back nothing more
  ASSERT_TRUE(ready(later, 5s));  // "c" ties with nothing sent
  EXPECT_FALSE(ready(again, 50ms));
  later.get().reset();  // destroying a slot releases it
  ASSERT_TRUE(ready(again, 5s));
  EXPECT_TRUE(again.get());
}

TEST(UplinkGate, AnEndingLinkLosesNoSlot) {
  uplinkGate gate(1);
  auto holder = acquire(gate, newTurn(), "a").get();
  auto leaving = newTurn();
  auto waiting = acquire(gate, leaving, "b");
  EXPECT_FALSE(ready(waiting, 50ms));
  gate.Forget(leaving);  // leaves the queue while waiting
  ASSERT_TRUE(ready(waiting, 5s));
  EXPECT_FALSE(waiting.get());

  // Granted and then forgotten before it took the slot: the slot comes back.
  auto granted = newTurn();
  auto taking = acquire(gate, granted, "c");
  EXPECT_FALSE(ready(taking, 50ms));
  holder.reset();
  ASSERT_TRUE(ready(taking, 5s));
  auto slot = taking.get();
  ASSERT_TRUE(slot);
  slot.reset();
  gate.Forget(granted);
  auto next = acquire(gate, newTurn(), "d");
  ASSERT_TRUE(ready(next, 5s));
  EXPECT_TRUE(next.get());
}

}  // namespace
}  // namespace nubix::swarm
