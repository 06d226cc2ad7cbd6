/*
 * Checks bestCandidates, which is offered candidates one at a time and keeps the best `room` of
 * them, against hand-written cases and against a full sort of a large random list. Results are
 * compared by offset alone, so each list gives its candidates distinct offsets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "picker/requests.h"

namespace nubix::picker {
namespace {

// What sorting every candidate and taking the first `room` gives (equal
// candidates in the order offered).
std::vector<requestCandidate> sortedPrefix(std::vector<requestCandidate> all, std::size_t room) {
  // The sort must be stable, since candidates with equal holders and tie are expected in the order
  // offered.
  std::stable_sort(all.begin(), all.end(), [](const requestCandidate& a, const requestCandidate& b) {
    return a.holders != b.holders ? a.holders < b.holders : a.tie < b.tie;
  });
  // Without the minimum, a room larger than the list would pad it with default candidates.
  all.resize(std::min(room, all.size()));
  return all;
}

std::vector<std::int64_t> offsetsOf(const std::vector<requestCandidate>& cs) {
  std::vector<std::int64_t> out;
  for (const auto& c : cs) out.push_back(c.offset);
  return out;
}

// Offers in list order, which is what settles the rank of equal candidates.
std::vector<std::int64_t> pick(const std::vector<requestCandidate>& all, std::size_t room) {
  bestCandidates best(room);
  for (const auto& c : all) best.offer(c);
  return offsetsOf(best.best());
}

TEST(BestCandidates, KeepsTheRarestThenTheLowestTieInOrder) {
  struct Case {
    const char* what;
    std::vector<requestCandidate> offered;  // {holders, tie, file, offset}
    std::size_t room;
    std::vector<std::int64_t> picked;
  };
  // In the last case offsets 0 and 1 fill the room of 2; offset 2, with 0 holders, then pushes out
  // offset 1, whose tie is the higher, leaving {2, 0}.
  const Case cases[] = {
      {"fewest holders first", {{3, 0, nullptr, 0}, {1, 9, nullptr, 1}, {2, 0, nullptr, 2}}, 2, {1, 2}},
      {"ties break on tie", {{1, 7, nullptr, 0}, {1, 2, nullptr, 1}, {1, 5, nullptr, 2}}, 3, {1, 2, 0}},
      {"equal candidates in offer order",
       {{1, 4, nullptr, 0}, {1, 4, nullptr, 1}, {1, 4, nullptr, 2}},
       2,
       {0, 1}},
      {"room beyond the candidates", {{2, 0, nullptr, 0}, {1, 0, nullptr, 1}}, 8, {1, 0}},
      {"no room", {{1, 0, nullptr, 0}}, 0, {}},
      {"nothing offered", {}, 4, {}},
      {"a better one after the room filled",
       {{5, 0, nullptr, 0}, {5, 1, nullptr, 1}, {0, 0, nullptr, 2}},
       2,
       {2, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.offered, c.room), c.picked) << c.what;
}

TEST(BestCandidates, AgreesWithSortingEveryCandidate) {
  std::mt19937 gen(11);
  for (std::size_t room : {1u, 2u, 8u, 100u}) {
    std::vector<requestCandidate> all;
    // There are only 4 * 1000 = 4000 different keys for 20,000 candidates, so equal ones are
    // certain to occur. The fixed seed repeats the same list on every run.
    for (std::int64_t i = 0; i < 20'000; ++i)
      all.push_back(
          {static_cast<std::uint32_t>(gen() % 4), static_cast<std::uint32_t>(gen() % 1000), nullptr, i});
    EXPECT_EQ(pick(all, room), offsetsOf(sortedPrefix(all, room))) << "room " << room;
  }
}

}  // namespace
}  // namespace nubix::picker
