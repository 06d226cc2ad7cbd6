// The turns of the fetches of leaves: which file starts at once, which waits,
// which yields its tree to a waiting one and which gives up waiting, within
// a budget of 100 bytes and 8 leaves in flight, an idle limit of 10 s and a
// wait limit of 30 s.
#include "swarm/leaf_turns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubix::swarm {
namespace {

using namespace std::chrono_literals;
using names = std::vector<std::string>;

enum class op { ask, fetched, progressed, drop, review };

struct step {
  op what;
  std::string id;
  int second = 0;  // when, from the start
  std::int64_t bytes = 0, width = 1;
  bool complete = false;
  // Expected: an ask that starts at once; what a review decides.
  bool starts = false;
  names start = {}, yield = {}, giveUp = {};
};

struct turnsCase {
  std::string name;
  std::vector<step> steps;
  std::int64_t heldAfter = 0, inFlightAfter = 0;
};

void PrintTo(const turnsCase& c, std::ostream* os) { *os << c.name; }

step ask(std::string id, int at, std::int64_t bytes, std::int64_t width, bool starts) {
  return {op::ask, std::move(id), at, bytes, width, false, starts};
}
step fetched(std::string id, int at, bool complete = false) {
  return {op::fetched, std::move(id), at, 0, 0, complete};
}
step progressed(std::string id, int at, bool complete = false) {
  return {op::progressed, std::move(id), at, 0, 0, complete};
}
step drop(std::string id, int at) { return {op::drop, std::move(id), at}; }
step review(int at, names start = {}, names yield = {}, names giveUp = {}) {
  return {op::review, "", at, 0, 0, false, false, std::move(start), std::move(yield), std::move(giveUp)};
}

class LeafTurns : public ::testing::TestWithParam<turnsCase> {};

TEST_P(LeafTurns, FollowTheBudgets) {
  leafTurns turns({100, 8, 10s, 30s});
  const auto t0 = leafTurns::clock::time_point{} + 1000s;
  int n = 0;
  for (const step& s : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    const auto now = t0 + std::chrono::seconds(s.second);
    switch (s.what) {
      case op::ask:
        EXPECT_EQ(turns.ask(s.id, s.bytes, s.width, now), s.starts);
        break;
      case op::fetched:
        turns.fetched(s.id, s.complete, now);
        break;
      case op::progressed:
        turns.progressed(s.id, s.complete, now);
        break;
      case op::drop:
        turns.drop(s.id);
        break;
      case op::review: {
        auto m = turns.review(now);
        EXPECT_EQ(m.start, s.start);
        EXPECT_EQ(m.yield, s.yield);
        EXPECT_EQ(m.giveUp, s.giveUp);
        break;
      }
    }
  }
  EXPECT_EQ(turns.heldBytes(), GetParam().heldAfter);
  EXPECT_EQ(turns.leavesInFlight(), GetParam().inFlightAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeafTurns,
    ::testing::Values(
        // Two files of 60 and 50 bytes: the second waits until the first,
        // its leaves in, has been idle for 10 s.
        turnsCase{"AnIdleTreeYieldsToAWaitingFile",
                  {ask("a", 0, 60, 2, true), ask("b", 0, 50, 2, false), fetched("a", 2), review(5),
                   review(11), review(12, {"b"}, {"a"})},
                  50,
                  2},
        // Room in bytes is not enough: 8 leaves are asked for already.
        turnsCase{"LeavesInFlightAreABudgetToo",
                  {ask("a", 0, 10, 8, true), ask("b", 0, 10, 1, false), review(1), fetched("a", 1),
                   review(1, {"b"})},
                  20,
                  1},
        // The smallest waiting file goes first; both fit once the idle one yields.
        turnsCase{"TheSmallestWaitingFileFirst",
                  {ask("a", 0, 100, 1, true), ask("c", 1, 60, 1, false), ask("b", 2, 30, 1, false),
                   fetched("a", 2), review(13, {"b", "c"}, {"a"})},
                  90,
                  2},
        // A file with nothing left to receive keeps its tree, to serve it;
        // a waiting file that could fit beside it gives up at 30 s.
        turnsCase{"ACompleteFileKeepsItsTree",
                  {ask("a", 0, 60, 1, true), fetched("a", 0, true), ask("c", 0, 30, 1, true),
                   ask("b", 0, 20, 1, false), review(20), review(30, {}, {}, {"b"})},
                  90,
                  1},
        // Its last chunk makes a file complete; a wait that the kept trees
        // leave no room for ends at the next review.
        turnsCase{"ItsLastChunkMakesAFileComplete",
                  {ask("a", 0, 95, 1, true), fetched("a", 0), ask("b", 1, 10, 1, false), review(2),
                   progressed("a", 3, true), review(4, {}, {}, {"b"})},
                  95,
                  0},
        // A chunk written keeps the tree for 10 s more.
        turnsCase{"AWrittenChunkKeepsTheTree",
                  {ask("a", 0, 100, 1, true), fetched("a", 0), ask("b", 0, 10, 1, false), progressed("a", 8),
                   review(15), review(18, {"b"}, {"a"})},
                  10,
                  1},
        // A file still fetching its leaves holds them, however long.
        turnsCase{
            "AFetchingFileNeverYields",
            {ask("a", 0, 100, 1, true), ask("b", 0, 10, 1, false), review(29), review(30, {}, {}, {"b"})},
            100,
            1},
        // Idle trees that cannot make room together are left alone; once
        // enough are idle, the longest idle go first and no more than needed.
        turnsCase{"NoTreeYieldsInVain",
                  {ask("a", 0, 40, 1, true), ask("b", 0, 50, 1, true), ask("d", 0, 10, 1, true),
                   fetched("a", 0), fetched("d", 5), ask("c", 5, 70, 1, false), review(12), fetched("b", 12),
                   progressed("d", 20), review(25, {"c"}, {"a", "b"})},
                  80,
                  1},
        // A file dropped (its copy moved to another claim, say) frees its room.
        turnsCase{"ADroppedFileFreesItsRoom",
                  {ask("a", 0, 100, 4, true), ask("b", 0, 10, 1, false), drop("a", 1), review(1, {"b"})},
                  10,
                  1},
        // Asking again replaces what the file held or waited for.
        turnsCase{"AskingAgainReplaces",
                  {ask("a", 0, 50, 2, true), ask("a", 1, 70, 3, true), ask("b", 1, 40, 1, false),
                   ask("b", 2, 30, 1, true)},
                  100,
                  4}),
    [](const ::testing::TestParamInfo<turnsCase>& i) { return i.param.name; });

}  // namespace
}  // namespace nubix::swarm
