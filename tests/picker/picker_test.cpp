#include "picker/picker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "chunks/chunk_geometry.h"

namespace nubix::picker {
namespace {

using namespace std::chrono_literals;
using clock = chunkPicker::clock;
const clock::time_point t0{};

linkId L(int n) { return reinterpret_cast<linkId>(static_cast<std::uintptr_t>(n)); }

std::vector<std::int64_t> offsets(std::initializer_list<std::int64_t> chunks) {
  std::vector<std::int64_t> out;
  for (auto c : chunks) out.push_back(c * chunks::CHUNK_SIZE);
  return out;
}

std::vector<std::int64_t> allChunks(std::int64_t n) {
  std::vector<std::int64_t> out;
  for (std::int64_t c = 0; c < n; ++c) out.push_back(c * chunks::CHUNK_SIZE);
  return out;
}

// The chunk numbers (from 0) picked for `link`, in the order picked.
std::vector<std::int64_t> pick(chunkPicker& p, linkId link, clock::time_point now = t0) {
  std::vector<pickedChunk> out;
  p.pick(link, now, out);
  std::vector<std::int64_t> chunks;
  for (const auto& c : out) chunks.push_back(c.offset / chunks::CHUNK_SIZE);
  return chunks;
}

std::set<std::int64_t> asSet(const std::vector<std::int64_t>& v) { return {v.begin(), v.end()}; }

const std::string F = "f";
constexpr std::int64_t kChunks = 8;

struct Announcement {
  int link;
  std::vector<std::int64_t> chunks;
};

TEST(ChunkPicker, AsksForTheRarestChunksALinkAnnounced) {
  struct Case {
    const char* what;
    std::vector<Announcement> announced;
    roomPlace place;
    int asked;                       // the link picked for (its window holds two until measured)
    std::set<std::int64_t> mayPick;  // every pick is among these
    std::size_t picks;               // how many it picks
  };
  const Case cases[] = {
      {"held by it alone first",
       {{1, {0, 1, 2, 3, 4, 5}}, {2, {2, 3, 4, 5, 6, 7}}, {3, {0, 1, 2, 3}}},
       {},
       2,
       {6, 7},
       2},
      {"ties among the rarest",
       {{1, {0, 1, 2, 3, 4, 5}}, {2, {2, 3, 4, 5, 6, 7}}, {3, {0, 1, 2, 3}}},
       {},
       1,
       {0, 1, 4, 5},
       2},
      {"fewer candidates than the window", {{1, {3}}, {2, {0, 1, 2, 3}}}, {}, 1, {3}, 1},
      {"nothing announced", {{2, {0, 1}}}, {}, 1, {}, 0},
      // A seed is asked only for what no partial holder announced, from this
      // member's place: the first of its stretch, then onwards.
      {"seed after the partial holders",
       {{1, {0, 1, 2, 3, 4, 5, 6, 7}}, {2, {0, 1, 2, 3}}},
       {0, 1},
       1,
       {4, 5},
       2},
      {"seed from the second of two places",
       {{1, {0, 1, 2, 3, 4, 5, 6, 7}}, {2, {0, 1, 2, 3}}},
       {1, 2},
       1,
       {6, 7},
       2},
      {"seed with nothing only it holds",
       {{1, {0, 1, 2, 3, 4, 5, 6, 7}},
        {2, {0, 1, 2, 3, 4, 5, 6, 7}},
        {3, {0, 1, 2, 3, 4, 5, 6, 7}},
        {4, {0, 1, 2, 3, 4, 5, 6}}},
       {},
       1,
       {7},
       1},
      {"two seeds share the seed-only chunks",
       {{1, {0, 1, 2, 3, 4, 5, 6, 7}}, {2, {0, 1, 2, 3, 4, 5, 6, 7}}, {3, {0, 1, 2, 3, 4, 5}}},
       {},
       2,
       {6, 7},
       2},
  };
  for (const auto& c : cases) {
    chunkPicker p(1);
    p.addFile(F, kChunks * chunks::CHUNK_SIZE, {});
    p.setPlace(c.place);
    for (const auto& a : c.announced) {
      std::vector<std::int64_t> o;
      for (auto chunk : a.chunks) o.push_back(chunk * chunks::CHUNK_SIZE);
      ASSERT_TRUE(p.announce(L(a.link), F, o));
    }
    auto picked = pick(p, L(c.asked));
    EXPECT_EQ(picked.size(), c.picks) << c.what;
    EXPECT_EQ(asSet(picked).size(), picked.size()) << c.what << ": a chunk picked twice";
    for (auto chunk : picked) EXPECT_TRUE(c.mayPick.count(chunk)) << c.what << ": picked " << chunk;
  }
}

TEST(ChunkPicker, TiesAmongTheRarestGoEachWay) {
  std::set<std::int64_t> seen;
  for (std::uint32_t seed = 0; seed < 100; ++seed) {
    chunkPicker p(seed);
    p.addFile(F, kChunks * chunks::CHUNK_SIZE, {});
    ASSERT_TRUE(p.announce(L(1), F, offsets({0, 1, 2, 3})));
    for (auto c : pick(p, L(1))) seen.insert(c);
  }
  EXPECT_EQ(seen, (std::set<std::int64_t>{0, 1, 2, 3}));
}

TEST(ChunkPicker, SeedSweepsEveryChunkInPlaceOrder) {
  // A sole seed's picks, window after window, follow the room place.
  for (roomPlace place : {roomPlace{0, 1}, roomPlace{1, 4}, roomPlace{3, 4}}) {
    chunkPicker p(1);
    p.addFile(F, kChunks * chunks::CHUNK_SIZE, {});
    p.setPlace(place);
    ASSERT_TRUE(p.announce(L(1), F, allChunks(kChunks)));
    auto first = pick(p, L(1));
    ASSERT_EQ(first.size(), 2u);
    for (std::size_t i = 0; i < first.size(); ++i)
      EXPECT_EQ(first[i], static_cast<std::int64_t>(place.SweepItem(i, kChunks)));
  }
}

TEST(ChunkPicker, ALostLinksChunksArePickedAgain) {
  chunkPicker p(1);
  p.addFile(F, 4 * chunks::CHUNK_SIZE, {});
  ASSERT_TRUE(p.announce(L(1), F, offsets({0, 1})));
  ASSERT_TRUE(p.announce(L(2), F, offsets({0, 1, 2})));
  EXPECT_EQ(asSet(pick(p, L(1))), (std::set<std::int64_t>{0, 1}));
  EXPECT_EQ(pick(p, L(2)), (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(p.othersHoldPendingOf(L(1)));
  ASSERT_EQ(p.delivered(L(2), F, 2 * chunks::CHUNK_SIZE, chunks::CHUNK_SIZE, t0 + 10ms), delivery::taken);
  p.linkLost(L(1));
  EXPECT_EQ(asSet(pick(p, L(2))), (std::set<std::int64_t>{0, 1}));
  // A chunk lost with its only holder is asked again once someone announces it.
  p.linkLost(L(2));
  EXPECT_TRUE(pick(p, L(3)).empty());
  ASSERT_TRUE(p.announce(L(3), F, offsets({1})));
  EXPECT_EQ(pick(p, L(3)), (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(p.othersHoldPendingOf(L(3)));
}

TEST(ChunkPicker, WhatADeliveryMakesOfAChunk) {
  struct Case {
    const char* what;
    int from;             // the link the chunk comes on
    std::int64_t offset;  // of the chunk that came
    std::size_t length;
    delivery verdict;
    std::set<std::int64_t> pickedByOneAfter;  // link 1's next picks (one chunk of the window is free)
    std::set<std::int64_t> pickedByTwoAfter;
  };
  // Link 1 holds chunks 0 and 1 pending; link 2 announced chunks 0 to 2 of 4.
  const Case cases[] = {
      {"of the right length", 1, 0, chunks::CHUNK_SIZE, delivery::taken, {}, {2}},
      {"of the last chunk's length", 1, 0, chunks::CHUNK_SIZE - 1, delivery::refused, {}, {0, 2}},
      {"on a link it was not asked of", 2, 0, chunks::CHUNK_SIZE, delivery::unasked, {}, {2}},
      {"never asked", 1, 2 * chunks::CHUNK_SIZE, 10, delivery::unasked, {}, {2}},
      {"not a chunk offset", 1, 5, chunks::CHUNK_SIZE, delivery::unasked, {}, {2}},
  };
  for (const auto& c : cases) {
    chunkPicker p(1);
    p.addFile(F, 4 * chunks::CHUNK_SIZE - 1, {});  // the last chunk one byte short
    ASSERT_TRUE(p.announce(L(1), F, offsets({0, 1})));
    ASSERT_EQ(asSet(pick(p, L(1))), (std::set<std::int64_t>{0, 1}));
    ASSERT_TRUE(p.announce(L(2), F, offsets({0, 1, 2})));
    // Sooner than REASK_AFTER: link 1's chunks are not yet due a second ask.
    const auto now = t0 + 10ms;
    EXPECT_EQ(p.delivered(L(c.from), F, c.offset, c.length, now), c.verdict) << c.what;
    EXPECT_EQ(asSet(pick(p, L(1), now)), c.pickedByOneAfter) << c.what;
    EXPECT_EQ(asSet(pick(p, L(2), now)), c.pickedByTwoAfter) << c.what;
  }
}

TEST(ChunkPicker, AWrittenChunkIsDoneAndAFailedWriteIsAskedAgain) {
  for (bool ok : {true, false}) {
    chunkPicker p(1);
    p.addFile(F, chunks::CHUNK_SIZE, {});
    ASSERT_TRUE(p.announce(L(1), F, offsets({0})));
    ASSERT_TRUE(p.announce(L(2), F, offsets({0})));
    ASSERT_EQ(pick(p, L(1)), (std::vector<std::int64_t>{0}));
    ASSERT_EQ(p.delivered(L(1), F, 0, chunks::CHUNK_SIZE, t0 + 1s), delivery::taken);
    EXPECT_EQ(p.writing(), 1);
    EXPECT_TRUE(pick(p, L(2)).empty()) << "asked while being written";
    EXPECT_EQ(p.written(F, 0, ok), !ok);
    EXPECT_EQ(p.writing(), 0);
    EXPECT_EQ(pick(p, L(2)).size(), ok ? 0u : 1u) << "written " << ok;
  }
}

// A chunk that failed its check is missing again, and asked of others only.
TEST(ChunkPicker, ARejectedChunkIsNeverAskedOfItsSenderAgain) {
  chunkPicker p(1);
  p.addFile(F, 3 * chunks::CHUNK_SIZE, {});  // neither link is a seed
  ASSERT_TRUE(p.announce(L(1), F, offsets({0, 1})));
  ASSERT_TRUE(p.announce(L(2), F, offsets({0})));
  ASSERT_EQ(asSet(pick(p, L(1))), (std::set<std::int64_t>{0, 1}));
  ASSERT_EQ(p.delivered(L(1), F, 0, chunks::CHUNK_SIZE, t0 + 1s), delivery::taken);
  EXPECT_TRUE(p.rejected(L(1), F, 0));
  EXPECT_EQ(p.writing(), 0);
  ASSERT_EQ(p.delivered(L(1), F, chunks::CHUNK_SIZE, chunks::CHUNK_SIZE, t0 + 2s), delivery::taken);
  ASSERT_FALSE(p.written(F, chunks::CHUNK_SIZE, true));
  EXPECT_TRUE(pick(p, L(1), t0 + 3s).empty()) << "asked again of the link that sent it wrongly";
  EXPECT_EQ(pick(p, L(2), t0 + 3s), (std::vector<std::int64_t>{0}));
}

TEST(ChunkPicker, NoLinkIsAskedWhileTheWritesAreFull) {
  chunkPicker p(1);
  const std::int64_t n = MAX_CHUNKS_WRITING + 4;
  p.addFile(F, n * chunks::CHUNK_SIZE, {});
  ASSERT_TRUE(p.announce(L(1), F, allChunks(n)));
  auto now = t0;
  for (int taken = 0; taken < MAX_CHUNKS_WRITING;) {
    auto picked = pick(p, L(1), now);
    ASSERT_FALSE(picked.empty());
    for (auto c : picked) {
      if (taken == MAX_CHUNKS_WRITING) break;
      now += 1ms;
      ASSERT_EQ(p.delivered(L(1), F, c * chunks::CHUNK_SIZE, chunks::CHUNK_SIZE, now), delivery::taken);
      ++taken;
    }
  }
  std::vector<pickedChunk> none;
  p.pick(L(1), now, none);
  EXPECT_TRUE(none.empty());
}

TEST(ChunkPicker, WindowFollowsTheLinksPace) {
  struct Case {
    std::chrono::milliseconds between;  // between its chunks; zero: none came yet
    int window;
  };
  const Case cases[] = {{0ms, 2}, {500ms, 1}, {250ms, 1}, {100ms, 2}, {50ms, 5}, {31ms, 8}, {1ms, 8}};
  for (const auto& c : cases) {
    chunkPicker p(1);
    p.addFile(F, 64 * chunks::CHUNK_SIZE, {});
    ASSERT_TRUE(p.announce(L(1), F, allChunks(64)));
    auto now = t0;
    auto picked = pick(p, L(1), now);
    if (c.between.count() > 0) {
      for (int i = 0; i < 4; ++i) {  // a steady pace
        now += c.between;
        ASSERT_EQ(p.delivered(L(1), F, picked.front() * chunks::CHUNK_SIZE, chunks::CHUNK_SIZE, now),
                  delivery::taken);
        ASSERT_FALSE(p.written(F, picked.front() * chunks::CHUNK_SIZE, true));
        picked.erase(picked.begin());
        auto more = pick(p, L(1), now);
        picked.insert(picked.end(), more.begin(), more.end());
      }
    }
    EXPECT_EQ(p.pace(L(1))->window(), c.window) << c.between.count() << " ms";
    EXPECT_EQ(p.pace(L(1))->outstanding, c.window) << c.between.count() << " ms";
  }
}

// Link 1 is asked first for two chunks it holds and delivers the second
// after `holderTook` (zero: not); link 2, announcing those chunks and the
// last one too, is asked for the last, and delivers it after `askerTook`
// (zero: not yet). `firstAsked`: what is left pending with link 1.
struct ReaskRoom {
  chunkPicker p{1};
  std::vector<std::int64_t> firstAsked;

  ReaskRoom(std::int64_t chunks, bool seed, std::chrono::milliseconds askerTook,
            std::chrono::milliseconds holderTook = {}) {
    p.addFile(F, chunks * chunks::CHUNK_SIZE, {});
    EXPECT_TRUE(p.announce(L(1), F, seed ? allChunks(chunks) : offsets({0, 1})));
    firstAsked = pick(p, L(1));
    EXPECT_EQ(firstAsked.size(), 2u);
    EXPECT_FALSE(asSet(firstAsked).count(chunks - 1));
    if (holderTook.count() > 0) {
      auto c = firstAsked.back() * chunks::CHUNK_SIZE;
      EXPECT_EQ(p.delivered(L(1), F, c, chunks::CHUNK_SIZE, t0 + holderTook), delivery::taken);
      p.written(F, c, true);
      firstAsked.pop_back();
    }
    auto second = firstAsked;
    second.push_back(chunks - 1);
    for (auto& c : second) c *= chunks::CHUNK_SIZE;
    EXPECT_TRUE(p.announce(L(2), F, second));
    EXPECT_EQ(pick(p, L(2)), (std::vector<std::int64_t>{chunks - 1}));
    if (askerTook.count() == 0) return;
    EXPECT_EQ(p.delivered(L(2), F, (chunks - 1) * chunks::CHUNK_SIZE, chunks::CHUNK_SIZE, t0 + askerTook),
              delivery::taken);
    p.written(F, (chunks - 1) * chunks::CHUNK_SIZE, true);
  }
};

TEST(ChunkPicker, AChunkKeptWaitingIsAskedOfASecondHolder) {
  struct Case {
    const char* what;
    std::int64_t chunks;  // of the file: 64 is before the endgame, 4 in it
    bool firstIsSeed;
    std::chrono::milliseconds askerTook, wait, holderTook;
    bool reasked;  // link 2 is asked for every chunk pending with link 1
  };
  constexpr auto due = REASK_AFTER;
  const Case cases[] = {
      {"a holder busy four times as long, after REASK_AFTER", 64, false, 100ms, due, 0ms, true},
      {"a holder measured four times slower", 64, false, 100ms, due, 800ms, true},
      {"not before REASK_AFTER", 64, false, 100ms, due - 100ms, 0ms, false},
      {"not of a holder busy less than four times as long", 64, false, due / 4 + 100ms, due, 0ms, false},
      {"not of a holder measured fast, however long it waits now", 64, false, 100ms, 5 * due, 100ms, false},
      {"not while the asker's pace is unknown", 64, false, 0ms, 5 * due, 0ms, false},
      {"not of a seed before the endgame", 64, true, 100ms, 5 * due, 0ms, false},
      {"of a seed in the endgame", 4, true, 100ms, due, 0ms, true},
      {"in the endgame, of a holder measured fast", 4, false, 100ms, due, 100ms, true},
      {"not of it before the endgame", 8, false, 100ms, due, 100ms, false},
  };
  for (const auto& c : cases) {
    ReaskRoom room(c.chunks, c.firstIsSeed, c.askerTook, c.holderTook);
    ASSERT_FALSE(room.firstAsked.empty()) << c.what;
    auto again = pick(room.p, L(2), t0 + c.wait);
    EXPECT_EQ(asSet(again), c.reasked ? asSet(room.firstAsked) : std::set<std::int64_t>{}) << c.what;
    // Never a third holder while two are asked.
    ASSERT_TRUE(room.p.announce(L(3), F, allChunks(c.chunks)));
    for (auto chunk : pick(room.p, L(3), t0 + 10 * c.wait)) {
      EXPECT_FALSE(c.reasked && asSet(room.firstAsked).count(chunk)) << c.what << ": asked of a third";
    }
  }
}

// Of a chunk asked of two links, the first copy is taken and frees both
// slots; the other is dropped. A lost or wrong link leaves it to the other.
TEST(ChunkPicker, OfTwoCopiesTheFirstIsTaken) {
  struct Case {
    const char* what;
    int first;          // the link whose copy comes first (0: none)
    int lost;           // a link lost before any copy (0: none)
    bool firstIsWrong;  // the first copy is of the wrong length
    int taker;          // the link whose copy is taken
  };
  const Case cases[] = {
      {"the second holder's copy first", 2, 0, false, 2}, {"the first holder's copy first", 1, 0, false, 1},
      {"the first holder lost", 0, 1, false, 2},          {"the second holder lost", 0, 2, false, 1},
      {"a wrong copy from the second", 2, 0, true, 1},
  };
  for (const auto& c : cases) {
    ReaskRoom room(64, false, 100ms, 800ms);  // link 1 measured slow
    auto& p = room.p;
    ASSERT_EQ(room.firstAsked.size(), 1u);
    const std::int64_t at = room.firstAsked[0] * chunks::CHUNK_SIZE;
    const auto now = t0 + REASK_AFTER;
    ASSERT_EQ(pick(p, L(2), now), room.firstAsked) << c.what;
    if (c.lost) p.linkLost(L(c.lost));
    if (c.first) {
      std::size_t length = c.firstIsWrong ? 10 : chunks::CHUNK_SIZE;
      EXPECT_EQ(p.delivered(L(c.first), F, at, length, now),
                c.firstIsWrong ? delivery::refused : delivery::taken)
          << c.what;
    }
    ASSERT_TRUE(p.announce(L(3), F, std::vector<std::int64_t>{at}));
    EXPECT_TRUE(pick(p, L(3), now).empty()) << c.what << ": asked of a third link";
    if (c.taker != c.first) {
      EXPECT_EQ(p.delivered(L(c.taker), F, at, chunks::CHUNK_SIZE, now), delivery::taken) << c.what;
    }
    EXPECT_EQ(p.writing(), 1) << c.what;
    for (int l : {1, 2}) {
      if (l == c.lost) continue;
      EXPECT_EQ(p.pace(L(l))->outstanding, 0) << c.what << ": link " << l;
      if (l != c.taker) {
        EXPECT_EQ(p.delivered(L(l), F, at, chunks::CHUNK_SIZE, now), delivery::unasked) << c.what;
      }
    }
    EXPECT_FALSE(p.written(F, at, true)) << c.what;
    EXPECT_EQ(p.writing(), 0) << c.what;
  }
}

// A file in file order is asked for lowest chunk first, seed or not, and
// never a chunk `window` or more past the first one it lacks; a write that
// moves that first chunk lets every link be asked again.
TEST(ChunkPicker, InFileOrderAsksWithinTheWindowLowestFirst) {
  chunkPicker p(1);
  p.addFile(F, 20 * chunks::CHUNK_SIZE, {});
  p.inFileOrder(F, 4);
  p.setPlace({3, 4});  // a seed would otherwise start three quarters in
  ASSERT_TRUE(p.announce(L(1), F, allChunks(20)));
  ASSERT_TRUE(p.announce(L(2), F, offsets({1, 2, 3, 9})));
  EXPECT_EQ(pick(p, L(1)), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(pick(p, L(2)), (std::vector<std::int64_t>{2, 3}));
  const auto soon = t0 + 1ms;  // a fast pace: windows of eight
  auto arrive = [&](int link, std::int64_t chunk) {
    EXPECT_EQ(p.delivered(L(link), F, chunk * chunks::CHUNK_SIZE, chunks::CHUNK_SIZE, soon), delivery::taken);
    return p.written(F, chunk * chunks::CHUNK_SIZE, true);
  };
  EXPECT_FALSE(arrive(2, 3)) << "the first missing chunk is still 0";
  EXPECT_TRUE(pick(p, L(2), soon).empty()) << "9 lies past the window";
  EXPECT_TRUE(arrive(1, 0));
  EXPECT_EQ(pick(p, L(1), soon), (std::vector<std::int64_t>{4}));
  EXPECT_TRUE(arrive(1, 1));
  EXPECT_TRUE(arrive(2, 2));
  EXPECT_TRUE(pick(p, L(2), soon).empty());
  EXPECT_EQ(pick(p, L(1), soon), (std::vector<std::int64_t>{5, 6, 7}));
}

TEST(ChunkPicker, HeldAndCompleteFilesAskForNothing) {
  chunkPicker p(1);
  p.addFile("partly", 4 * chunks::CHUNK_SIZE, offsets({0, 2}));
  p.addFile("whole", 2 * chunks::CHUNK_SIZE, offsets({0, 1}));
  ASSERT_TRUE(p.announce(L(1), "partly", allChunks(4)));
  ASSERT_TRUE(p.announce(L(1), "whole", allChunks(2)));
  ASSERT_TRUE(p.announce(L(1), "unknown", allChunks(2)));
  EXPECT_EQ(asSet(pick(p, L(1))), (std::set<std::int64_t>{1, 3}));
}

TEST(ChunkPicker, ALinkPastItsCapIsToldOnce) {
  struct Case {
    const char* what;
    std::int64_t fileChunks;
    std::int64_t step;   // between announced chunks
    std::int64_t count;  // chunks announced
  };
  const Case cases[] = {
      {"chunks", MAX_ANNOUNCED_CHUNKS_PER_LINK + 1, 1, MAX_ANNOUNCED_CHUNKS_PER_LINK + 1},
      {"pages", (MAX_ANNOUNCED_PAGES_PER_LINK + 1) * chunks::chunkSet::PAGE_CHUNKS,
       chunks::chunkSet::PAGE_CHUNKS, MAX_ANNOUNCED_PAGES_PER_LINK + 1},
  };
  for (const auto& c : cases) {
    chunkPicker p(1);
    p.addFile(F, c.fileChunks * chunks::CHUNK_SIZE, {});
    std::vector<std::int64_t> within, last;
    for (std::int64_t i = 0; i < c.count - 1; ++i) within.push_back(i * c.step * chunks::CHUNK_SIZE);
    last.push_back((c.count - 1) * c.step * chunks::CHUNK_SIZE);
    EXPECT_TRUE(p.announce(L(1), F, within)) << c.what;
    EXPECT_TRUE(p.announce(L(1), F, within)) << c.what << ": chunks announced again count once";
    EXPECT_FALSE(p.announce(L(1), F, last)) << c.what;
    EXPECT_TRUE(p.announce(L(1), F, last)) << c.what << ": said twice";
    EXPECT_TRUE(p.announce(L(2), F, last)) << c.what << ": the cap is per link";
  }
}

// The picker against the rules, worked out from scratch after every step of
// random runs: announcements, picks, deliveries right and wrong, writes that
// succeed or fail, and links lost.
class PickerModel {
 public:
  explicit PickerModel(std::uint32_t seed) : picker_(seed), gen_(seed), place_{seed % 3, 3} {
    picker_.addFile(F, kSize, {});
    picker_.setPlace(place_);
  }

  void step() {
    switch (gen_() % 6) {
      case 0:
        announce();
        break;
      case 1:
        lose();
        break;
      case 2:
        deliver();
        break;
      case 3:
        write();
        break;
      default:
        checkPick();
        break;
    }
  }

 private:
  static constexpr std::int64_t kChunks = 40;
  static constexpr std::int64_t kSize = kChunks * chunks::CHUNK_SIZE - 7;
  struct pending {
    int link;
    bool writing = false;
  };

  int anyLink() { return firstLink_ + static_cast<int>(gen_() % 4); }
  std::uint32_t holders(std::int64_t c) const {
    std::uint32_t n = 0;
    for (const auto& [l, a] : announced_) n += a.count(c);
    return n;
  }
  bool seed(int l) const { return announced_.count(l) && announced_.at(l).size() == kChunks; }
  std::uint32_t seeds() const {
    std::uint32_t n = 0;
    for (const auto& [l, a] : announced_) n += seed(l);
    return n;
  }

  void announce() {
    int l = anyLink();
    std::vector<std::int64_t> o;
    std::int64_t n = gen_() % 3 == 0 ? kChunks : 1 + gen_() % 6;
    for (std::int64_t i = 0; i < n; ++i) {
      std::int64_t c = n == kChunks ? i : static_cast<std::int64_t>(gen_() % kChunks);
      o.push_back(c * chunks::CHUNK_SIZE);
      announced_[l].insert(c);
    }
    ASSERT_TRUE(picker_.announce(L(l), F, o));
  }
  void lose() {
    int l = anyLink();
    picker_.linkLost(L(l));
    announced_.erase(l);
    refused_.erase(l);  // a link that comes under the same id is another link
    std::erase_if(pending_, [&](const auto& p) { return p.second.link == l && !p.second.writing; });
    if (gen_() % 2) ++firstLink_;  // sometimes a new link takes its place
  }
  void deliver() {
    std::vector<std::int64_t> asked;
    for (const auto& [c, p] : pending_)
      if (!p.writing) asked.push_back(c);
    if (asked.empty()) return;
    auto c = asked[gen_() % asked.size()];
    auto& p = pending_.at(c);
    bool right = gen_() % 4 != 0;
    auto length =
        static_cast<std::size_t>(chunks::ChunkLength(kSize, c * chunks::CHUNK_SIZE)) - (right ? 0 : 1);
    ASSERT_EQ(picker_.delivered(L(p.link), F, c * chunks::CHUNK_SIZE, length, t0),
              right ? delivery::taken : delivery::refused);
    if (right) {
      p.writing = true;
    } else {
      refused_[p.link].insert(c);
      pending_.erase(c);
    }
  }
  void write() {
    for (auto& [c, p] : pending_) {
      if (!p.writing) continue;
      bool ok = gen_() % 4 != 0;
      picker_.written(F, c * chunks::CHUNK_SIZE, ok);
      if (ok) held_.insert(c);
      pending_.erase(c);
      return;
    }
  }
  void checkPick() {
    int l = anyLink();
    int outstanding = 0;
    for (const auto& [c, p] : pending_) outstanding += p.link == l && !p.writing;
    std::vector<std::int64_t> candidates;  // in file order
    if (announced_.count(l)) {
      for (auto c : announced_.at(l)) {
        if (held_.count(c) || pending_.count(c) || refused_[l].count(c)) continue;
        if (seed(l) && holders(c) > seeds()) continue;
        candidates.push_back(c);
      }
    }
    auto picked = pick(picker_, L(l));
    std::size_t room = announced_.count(l) ? static_cast<std::size_t>(2 - outstanding) : 0;
    ASSERT_EQ(picked.size(), std::min(room, candidates.size()));
    std::uint32_t worstPicked = 0;
    for (auto c : picked) {
      ASSERT_TRUE(std::count(candidates.begin(), candidates.end(), c)) << "link " << l << " picked " << c;
      worstPicked = std::max(worstPicked, holders(c));
    }
    for (auto c : candidates) {
      if (!std::count(picked.begin(), picked.end(), c)) {
        ASSERT_LE(worstPicked, holders(c)) << "not the rarest";
      }
    }
    if (seed(l)) {
      for (std::size_t i = 0; i < picked.size(); ++i)
        ASSERT_EQ(picked[i], candidates[place_.SweepItem(i, candidates.size())]) << "out of place order";
    }
    for (auto c : picked) pending_[c] = {l};
  }

  chunkPicker picker_;
  std::mt19937 gen_;
  roomPlace place_;
  int firstLink_ = 1;
  std::map<int, std::set<std::int64_t>> announced_;
  std::map<int, std::set<std::int64_t>> refused_;
  std::map<std::int64_t, pending> pending_;
  std::set<std::int64_t> held_;
};

TEST(ChunkPicker, FollowsTheRulesThroughRandomRuns) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    PickerModel model(seed);
    for (int i = 0; i < 400 && !::testing::Test::HasFatalFailure(); ++i) model.step();
    if (::testing::Test::HasFatalFailure()) FAIL() << "run " << seed;
  }
}

// Takes every chunk each link is asked for, link after link in `order`,
// until none is asked of it; returns what each supplied.
std::map<int, std::set<std::int64_t>> fetch(chunkPicker& p, const std::vector<int>& order) {
  std::map<int, std::set<std::int64_t>> got;
  auto now = t0;
  for (int link : order) {
    for (auto picked = pick(p, L(link), now); !picked.empty(); picked = pick(p, L(link), now)) {
      for (auto c : picked) {
        now += 1ms;
        EXPECT_EQ(p.delivered(L(link), F, c * chunks::CHUNK_SIZE, chunks::CHUNK_SIZE, now), delivery::taken);
        p.written(F, c * chunks::CHUNK_SIZE, true);
        got[link].insert(c);
      }
    }
  }
  return got;
}

std::map<int, std::set<std::int64_t>> byNumber(const std::unordered_map<linkId, chunks::chunkSet>& sets) {
  std::map<int, std::set<std::int64_t>> out;
  for (const auto& [link, chunks] : sets)
    chunks.forEach([&, l = link](std::int64_t c) {
      out[static_cast<int>(reinterpret_cast<std::uintptr_t>(l))].insert(c);
    });
  return out;
}

// A withdrawn file is asked for again whole, each chunk of another holder
// than the one that supplied it where one announced it, nothing of the link
// that supplied most where another holds it, and of the links that agree
// on a chunk where they are given.
TEST(ChunkPicker, AWithdrawnFileIsAskedAgainOfOtherHolders) {
  using Supplied = std::map<int, std::set<std::int64_t>>;
  struct Case {
    const char* what;
    std::vector<Announcement> announced;
    std::vector<int> first;  // fetch order of the copy that fails
    Supplied firstCopy;
    std::vector<Announcement> later;  // announced once the first copy is in
    int lost;                         // a link that ends after the withdrawal (0: none)
    Supplied agreed;
    std::vector<int> second;  // fetch order of the copy after it
    Supplied secondCopy;
  };
  const std::vector<std::int64_t> all{0, 1, 2, 3};
  const Case cases[] = {
      {"a partial holder's chunks go to the seed",
       {{1, all}, {2, {0, 1, 2}}},
       {2, 1},
       {{2, {0, 1, 2}}, {1, {3}}},
       {},
       0,
       {},
       {2, 1},
       {{1, {0, 1, 2, 3}}}},
      {"a chunk only its supplier holds is asked of it again",
       {{1, all}, {2, {0}}},
       {1, 2},
       {{1, {1, 2, 3}}, {2, {0}}},
       {},
       0,
       {},
       {2, 1},
       {{1, {0, 1, 2, 3}}}},
      {"two seeds swap",
       {{1, all}, {2, all}},
       {1, 2},
       {{1, {0, 1, 2, 3}}},
       {},
       0,
       {},
       {1, 2},
       {{2, {0, 1, 2, 3}}}},
      {"what a supplier set aside is its own again once the others leave",
       {{1, all}, {2, {0, 1, 2}}},
       {2, 1},
       {{2, {0, 1, 2}}, {1, {3}}},
       {},
       1,
       {},
       {2},
       {{2, {0, 1, 2}}}},
      {"a link that announced once the file was complete is asked",
       {{1, all}},
       {1},
       {{1, {0, 1, 2, 3}}},
       {{3, all}},
       0,
       {},
       {1, 3},
       {{3, {0, 1, 2, 3}}}},
      {"the link that supplied most is asked for nothing another holds",
       {{1, all}, {3, {0, 1, 2}}},
       {3, 1},
       {{3, {0, 1, 2}}, {1, {3}}},
       {{3, {3}}},
       0,
       {},
       {3, 1},
       {{1, {0, 1, 2, 3}}}},
      {"a chunk links agree on is asked of them only",
       {{1, all}, {2, {0, 1, 2}}},
       {2, 1},
       {{2, {0, 1, 2}}, {1, {3}}},
       {},
       0,
       {{2, {0}}},
       {1, 2},
       {{1, {1, 2, 3}}, {2, {0}}}},
  };
  for (const auto& c : cases) {
    chunkPicker p(1);
    p.addFile(F, 4 * chunks::CHUNK_SIZE, {});
    for (const auto& a : c.announced) {
      std::vector<std::int64_t> o;
      for (auto chunk : a.chunks) o.push_back(chunk * chunks::CHUNK_SIZE);
      ASSERT_TRUE(p.announce(L(a.link), F, o));
    }
    EXPECT_EQ(fetch(p, c.first), c.firstCopy) << c.what;
    for (const auto& a : c.later) {
      std::vector<std::int64_t> o;
      for (auto chunk : a.chunks) o.push_back(chunk * chunks::CHUNK_SIZE);
      ASSERT_TRUE(p.announce(L(a.link), F, o));
    }
    EXPECT_TRUE(pick(p, L(c.second.front())).empty()) << c.what << ": asked while complete";
    EXPECT_EQ(byNumber(p.withdraw(F)), c.firstCopy) << c.what;
    if (c.lost) p.linkLost(L(c.lost));
    std::unordered_map<linkId, chunks::chunkSet> agreed;
    for (const auto& [link, chunks] : c.agreed)
      for (auto chunk : chunks) agreed[L(link)].insert(chunk);
    p.preferAgreed(F, agreed);
    EXPECT_EQ(fetch(p, c.second), c.secondCopy) << c.what;
  }
}

// Withdrawals add up: a chunk is asked of no link that sent it to any
// failed copy while another holds it.
TEST(ChunkPicker, WithdrawalsAddUp) {
  chunkPicker p(1);
  p.addFile(F, 2 * chunks::CHUNK_SIZE, {});
  for (int link : {1, 2, 3}) ASSERT_TRUE(p.announce(L(link), F, offsets({0, 1})));
  using Supplied = std::map<int, std::set<std::int64_t>>;
  EXPECT_EQ(fetch(p, {1, 2, 3}), (Supplied{{1, {0, 1}}}));
  p.withdraw(F);
  EXPECT_EQ(fetch(p, {1, 2, 3}), (Supplied{{2, {0, 1}}}));
  p.withdraw(F);
  EXPECT_EQ(fetch(p, {1, 2, 3}), (Supplied{{3, {0, 1}}}));
  // No other holder is left: the last supplier is asked again.
  p.withdraw(F);
  EXPECT_EQ(fetch(p, {1, 2, 3}), (Supplied{{3, {0, 1}}}));
}

}  // namespace
}  // namespace nubix::picker
