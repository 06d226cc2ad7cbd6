#include "swarm/superseded_asks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubix::swarm {
namespace {

// Steps on chunk 0 of file "f" (and 'o' on another chunk): q queued,
// u unqueued, a announced, s served (true) or passed by (false), p the
// same seen ahead of the turn's end.
struct Step {
  char what;
  bool served = true;  // for 's' and 'p'
};

TEST(SupersededAsks, PassesByOnlyWhatWasQueuedBeforeTheAnnouncement) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"never announced", {{'q'}, {'q'}, {'s', true}, {'s', true}}},
      {"announced while queued", {{'q'}, {'a'}, {'s', false}}},
      {"every one queued before it", {{'q'}, {'q'}, {'a'}, {'s', false}, {'s', false}}},
      {"asked again after it", {{'q'}, {'a'}, {'q'}, {'s', false}, {'s', true}}},
      {"announced before any request", {{'a'}, {'q'}, {'s', true}}},
      {"announced once served", {{'q'}, {'s', true}, {'a'}, {'q'}, {'s', true}}},
      {"the newest dropped from a full queue",
       {{'q'}, {'a'}, {'q'}, {'u'}, {'s', false}, {'q'}, {'s', true}}},
      {"only its own chunk", {{'q'}, {'o'}, {'s', true}}},
      {"a turn of an uncounted request", {{'s', true}}},
      {"announced while it waits for a slot", {{'q'}, {'p', true}, {'a'}, {'p', false}, {'s', false}}},
      {"seen ahead, then its turn ends", {{'q'}, {'a'}, {'p', false}, {'q'}, {'s', false}, {'p', true}}},
  };
  for (const auto& c : cases) {
    supersededAsks asks;
    int step = 0;
    for (const auto& s : c.steps) {
      ++step;
      switch (s.what) {
        case 'q':
          asks.queued("f", 0);
          break;
        case 'u':
          asks.unqueued("f", 0);
          break;
        case 'a':
          asks.announced("f", 0);
          break;
        case 'o':
          asks.announced("f", 1 << 20);
          break;
        case 'p':
          EXPECT_EQ(!asks.passesBy("f", 0), s.served) << c.what << ", step " << step;
          break;
        default:
          EXPECT_EQ(asks.serve("f", 0), s.served) << c.what << ", step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace nubix::swarm
