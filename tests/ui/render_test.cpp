/*
 * Checks the text of the live transfer view and of the closing summary by building plain state
 * structs and reading the strings made from them. A RoomView goes to RenderLines with a width and
 * a line limit, and the tests pick lines by position: the room's own line comes last, file lines
 * stand above it, and with several files a bar for the whole room comes first. Live lines are
 * mostly matched by substrings that must or must not occur, so their padding can change freely.
 * SummaryLines is compared as a whole, so wording, order and line count are fixed there.
 */
#include "ui/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/hints.h"

namespace nubix::ui {
namespace {

// The 64-bit type matters: products such as 4096 * MiB reach 2^32, which a 32-bit int cannot hold.
constexpr std::int64_t MiB = 1 << 20;

bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// The room's rates are fixed here and do not follow from the files' own rates. Tests rely on that:
// a bar for the whole room shows 12.5 MiB/s even when its files' rates add up to 2.0 MiB/s.
RoomView receiving(std::vector<FileView> files) {
  RoomView v;
  v.files = std::move(files);
  v.peers = 2;
  v.down = 12.5 * MiB;
  v.up = 1.0 * MiB;
  return v;
}

// Every line of every view fits the width with a column to spare, so that no
// line wraps; the room's line is the last.
TEST(RenderLines, NoLineReachesTheWidth) {
  // A FileView is written as name, total bytes, bytes done, bytes per second; a total of -1 means
  // the size is not known. The views cover a long name, a zero size, an unknown size and a name
  // with multi-byte letters.
  const RoomView views[] = {
      receiving({{"movie-with-a-rather-long-name.mkv", 700 * MiB, 350 * MiB, 25.0 * MiB}}),
      receiving({{"empty.txt", 0, 0, 0}, {"stream", -1, 5 * MiB, 1.0 * MiB}}),
      receiving({{"ünïcödé-näme-that-is-long.bin", 10 * MiB, 1 * MiB, 0}}),
  };
  for (int width : {20, 40, 80, 200}) {
    for (const auto& v : views) {
      auto lines = RenderLines(v, width, 10);
      // One line per file plus the room's line, and one more for the room's bar when there are
      // several files: one file gives 2 lines, two files give 4. The limit of 10 lines cuts
      // nothing here.
      ASSERT_EQ(lines.size(), v.files.size() + (v.files.size() > 1 ? 2 : 1));
      // TextWidth is used rather than size() because a letter such as "ü" takes two bytes in UTF-8
      // but one column.
      for (const auto& line : lines) EXPECT_LT(TextWidth(line), width) << width << ": " << line;
      EXPECT_TRUE(has(lines.back(), "peers")) << lines.back();
    }
  }
}

// One file drawn at one width: every string in shown must occur in its line and none in hidden
// may. Neither list says anything about order or position.
struct FileCase {
  const char* what;
  FileView file;
  int width;
  std::vector<std::string> shown, hidden;
};

TEST(RenderLines, FileLineKeepsWhatMattersMostAsItNarrows) {
  // 50 MiB are left at 10 MiB/s, hence the "ETA 5.0s" in the wide rows.
  const FileView half{"data.bin", 100 * MiB, 50 * MiB, 10.0 * MiB};
  // As the width shrinks the byte counts go first, then the rate, while the percentage stays.
  // Percentages round down: 999 of 1000 bytes is 99.9% and must read 99%, so that 100% and "done"
  // appear only on complete files. A zero-size file counts as complete, and a rate of 0 gives "ETA
  // --" instead of a division by zero.
  const FileCase cases[] = {
      {"wide: all",
       half,
       200,
       {"data.bin", "[####", "50%", "50.0 MiB / 100.0 MiB", "10.0 MiB/s", "ETA 5.0s"},
       {}},
      {"80: all", half, 80, {"data.bin", "[#", "50%", "50.0 MiB / 100.0 MiB", "10.0 MiB/s", "ETA 5.0s"}, {}},
      {"40: no byte counts", half, 40, {"data.bin", "[", "50%", "10.0 MiB/s"}, {"/ 100.0 MiB"}},
      {"20: percentage", half, 20, {"50%"}, {"MiB/s"}},
      {"zero-size file", {"empty", 0, 0, 0}, 80, {"[#####", "100%", "0 B", "done"}, {"ETA"}},
      {"complete", {"f", 3 * MiB, 3 * MiB, 0}, 80, {"100%", "3.0 MiB", "done"}, {"ETA", "/"}},
      {"no rate yet", {"f", 3 * MiB, 0, 0}, 80, {"0%", "0 B / 3.0 MiB", "0 B/s", "ETA --"}, {}},
      {"unknown total",
       {"stream", -1, 5 * MiB, 2.0 * MiB},
       80,
       {"stream", "5.0 MiB", "2.0 MiB/s"},
       {"[", "%", "ETA"}},
      {"almost done is not done", {"f", 1000, 999, 1}, 80, {"99%"}, {"100%", "done"}},
  };
  for (const auto& c : cases) {
    // A single file gets no room bar above it, so the first line is the file's own.
    auto line = RenderLines(receiving({c.file}), c.width, 10).front();
    for (const auto& s : c.shown) EXPECT_TRUE(has(line, s)) << c.what << ": [" << line << "] lacks " << s;
    for (const auto& s : c.hidden) EXPECT_FALSE(has(line, s)) << c.what << ": [" << line << "] has " << s;
  }
}

TEST(RenderLines, BarFillsWithProgress) {
  // Returns only the cells between the brackets. The file is named "f" so that the first '[' and
  // ']' in the line are the bar's.
  auto barOf = [](std::int64_t done) {
    auto line = RenderLines(receiving({{"f", 100, done, 1}}), 80, 10).front();
    auto open = line.find('['), close = line.find(']');
    return line.substr(open + 1, close - open - 1);
  };
  auto quarter = barOf(25), full = barOf(100);
  // The filled part rounds down, as the integer division does: a bar of 30 cells at 25% would have
  // 7 filled.
  EXPECT_EQ(std::count(quarter.begin(), quarter.end(), '#'), static_cast<long>(quarter.size() / 4));
  EXPECT_EQ(full, std::string(full.size(), '#'));
  EXPECT_EQ(barOf(0).find('#'), std::string::npos);
}

// Like FileCase but for the room's line, without a width since every row is drawn at 120 columns.
struct RoomCase {
  const char* what;
  RoomView view;
  std::vector<std::string> shown, hidden;
};

TEST(RenderLines, RoomLineTellsTheStateOfTheRoom) {
  // The base for the other seeders below, which copy it and change a single field, so a differing
  // line can be put down to that field. Its sizes are chosen to print as whole units: 1024 MiB is
  // 1.0 GiB and 2048 MiB is 2.0 GiB.
  RoomView seeder;
  seeder.seededFiles = 1;
  seeder.seededBytes = 1024 * MiB;
  seeder.sent = 2048 * MiB;
  seeder.peers = 2;
  seeder.peersServed = 3;
  seeder.up = 100.0 * MiB;
  // The upload rate stays at 100 MiB/s in this copy, yet its row hides "up": with no peer linked
  // the rate is left out.
  RoomView lonelySeeder = seeder;
  lonelySeeder.peers = 0;
  RoomView alone;
  RoomView unreachable;
  unreachable.membersListed = 3;
  unreachable.dialFailures = 2;
  RoomView oneListed;
  oneListed.membersListed = 1;
  // Alone in the room: a receiver is told what to check after 10 s, a
  // seeder (for whom waiting is normal) never.
  RoomView lonelyReceiver;
  lonelyReceiver.aloneSeconds = 10;
  RoomView newReceiver;
  // Just below the 10 s bound, to pin where the advice starts.
  newReceiver.aloneSeconds = 9.9;
  RoomView longAloneSeeder = lonelySeeder;
  longAloneSeeder.aloneSeconds = 600;
  RoomView forwarded = seeder;
  // Forwarded peers are part of peers, not added to them: the line still says 2 linked, 1 of them
  // through the relay.
  forwarded.peersForwarded = 1;
  // Hidden strings such as "up" and "down" are searched in the whole line, so new wording that
  // merely contains them fails a row. "All received" needs every file complete: 10 of 10 beside 9
  // of 10 still shows the download rate, while an empty file counts as received.
  const RoomCase cases[] = {
      {"seeder with a forwarded peer", forwarded, {"2 peers linked (1 through the relay)"}, {}},
      {"receiver",
       receiving({{"f", 10, 5, 1}}),
       {"2 peers linked", "down 12.5 MiB/s", "up 1.0 MiB/s"},
       {"waiting"}},
      {"seeder",
       seeder,
       {"seeding 1 file, 1.0 GiB", "2 peers linked", "sent 2.0 GiB to 3 peers", "up 100.0 MiB/s"},
       {"down", "relay"}},
      {"seeder alone", lonelySeeder, {"waiting for others in the room", "sent 2.0 GiB"}, {"up"}},
      {"receiver done, seeding",
       receiving({{"f", 10, 10, 0}, {"g", 0, 0, 0}}),
       {"all received; seeding to others (Ctrl-C to stop) | 2 peers linked", "up 1.0 MiB/s"},
       {"down"}},
      {"receiver part way", receiving({{"f", 10, 10, 0}, {"g", 10, 9, 0}}), {"down"}, {"all received"}},
      {"nobody listed", alone, {"waiting for others in the room"}, {"listed", "down", "up"}},
      {"dials failing", unreachable, {"3 members listed, none reachable yet (2 dials failed)"}, {"waiting"}},
      {"one listed, no dial failed yet", oneListed, {"1 member listed, none reachable yet"}, {"dial"}},
      {"receiver alone for 10 s",
       lonelyReceiver,
       {"nobody else in the room yet: check the phrase and the relay"},
       {"waiting"}},
      {"receiver alone for less", newReceiver, {"waiting for others in the room"}, {"nobody"}},
      {"seeder alone for long", longAloneSeeder, {"waiting for others in the room"}, {"nobody"}},
  };
  for (const auto& c : cases) {
    auto line = RenderLines(c.view, 120, 10).back();
    for (const auto& s : c.shown) EXPECT_TRUE(has(line, s)) << c.what << ": [" << line << "] lacks " << s;
    for (const auto& s : c.hidden) EXPECT_FALSE(has(line, s)) << c.what << ": [" << line << "] has " << s;
  }
}

// Others listed and nobody linked for 30 s: lines above the room's say what
// that usually means, by whether the relay coordinates dials, each within the
// width; not before, not once a peer is linked, not where no line is left.
TEST(RenderLines, NobodyReachableForLongSaysWhy) {
  RoomView stuck;
  stuck.membersListed = 1;
  stuck.dialFailures = 4;
  // Exactly on the bound, which must already bring the hint; the copy with 29.9 must not.
  stuck.unreachableFor = 30;
  RoomView extended = stuck;
  extended.relayExtended = true;
  RoomView early = stuck;
  early.unreachableFor = 29.9;
  // The 30 s are kept here, so this row shows that a linked peer alone is enough to drop the hint.
  RoomView linked = stuck;
  linked.peers = 1;
  struct Case {
    const char* what;
    RoomView view;
    int maxLines;
    const char* said;  // nullptr: no hint
  } const cases[] = {
      {"plain relay", stuck, 10, "link only through a relay that coordinates their dials"},
      {"extended relay", extended, 10, "the dials the relay coordinated did not get through"},
      {"before 30 s", early, 10, nullptr},
      {"linked", linked, 10, nullptr},
      {"one line only", stuck, 1, nullptr},
  };
  for (const auto& c : cases) {
    auto lines = RenderLines(c.view, 60, c.maxLines);
    std::string above;
    // Visits all lines but the last. Writing i + 1 < size() avoids size() - 1, which would wrap
    // round to a huge number for an empty vector.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_LT(TextWidth(lines[i]), 60) << c.what << ": [" << lines[i] << "]";
      // The hint may be broken over several lines at this width. Joining them with single spaces
      // restores the sentence, so the search does not depend on where it breaks.
      above += (above.empty() ? "" : " ") + lines[i];
    }
    // The room's line must carry the same presence text whether or not a hint stands above it.
    EXPECT_TRUE(has(lines.back(), PresenceText(c.view))) << c.what << ": " << lines.back();
    if (c.said == nullptr) {
      EXPECT_EQ(above, "") << c.what;
    } else {
      EXPECT_TRUE(has(above, "nobody reachable for 30 s")) << c.what << ": " << above;
      EXPECT_TRUE(has(above, c.said)) << c.what << ": " << above;
    }
  }
}

TEST(RenderLines, ShortTerminalCountsTheFilesItCannotShow) {
  std::vector<FileView> files;
  // f0 to f2 are complete, f3 to f7 are half done.
  for (int i = 0; i < 8; ++i) files.push_back({"f" + std::to_string(i), 10, i < 3 ? 10 : 5, 1});
  // Five lines hold the room's bar, two files, the count of the rest and the room's line. That
  // leaves 8 - 2 = 6 files hidden, among them the three complete ones, which give way to files
  // still arriving.
  auto lines = RenderLines(receiving(files), 80, 5);
  ASSERT_EQ(lines.size(), 5u);
  // The room's bar, then files still arriving first; the hidden ones, three
  // of them complete, counted.
  EXPECT_TRUE(has(lines[0], "all 8 files")) << lines[0];
  EXPECT_TRUE(has(lines[1], "f3")) << lines[1];
  EXPECT_TRUE(has(lines[3], "+6 files more (3 complete)")) << lines[3];
  EXPECT_EQ(RenderLines(receiving(files), 80, 1).size(), 1u);
}

// Many files get one bar for the room above theirs, its name in their column.
TEST(RenderLines, ManyFilesShowOneBarForTheRoom) {
  struct Case {
    const char* what;
    std::vector<FileView> files;
    std::vector<std::string> first;  // what the first line holds; empty: no room bar
  };
  // For three files the bar adds up sizes and progress: 15 of 30 MiB is 50%, and the 15 MiB left
  // at the room's 12.5 MiB/s take 1.2 s. With one size unknown only the sum of bytes done, 1 + 2 =
  // 3 MiB, can be shown.
  const Case cases[] = {
      {"three files",
       {{"a.bin", 10 * MiB, 10 * MiB, 0}, {"b.bin", 10 * MiB, 5 * MiB, 2.0 * MiB}, {"c.bin", 10 * MiB, 0, 0}},
       {"all 3 files ", "50%", "15.0 MiB / 30.0 MiB", "12.5 MiB/s", "ETA 1.2s"}},
      {"a size not known yet",
       {{"a.bin", 10 * MiB, 1 * MiB, 0}, {"stream", -1, 2 * MiB, 0}},
       {"all 2 files", "3.0 MiB"}},
      {"one file", {{"a.bin", 10 * MiB, 1 * MiB, 0}}, {}},
  };
  for (const auto& c : cases) {
    auto lines = RenderLines(receiving(c.files), 100, 10);
    // Asserted rather than expected, since the checks below index into lines.
    ASSERT_EQ(lines.size(), c.files.size() + (c.first.empty() ? 1 : 2)) << c.what;
    for (const auto& s : c.first)
      EXPECT_TRUE(has(lines[0], s)) << c.what << ": [" << lines[0] << "] lacks " << s;
    if (c.first.empty()) {
      EXPECT_FALSE(has(lines[0], "all ")) << c.what;
    }
    // The bars line up: every file line's bar starts where the room's does.
    for (std::size_t i = 1; i + 1 < lines.size() && has(lines[0], "["); ++i)
      EXPECT_EQ(lines[i].find('['), lines[0].find('[')) << c.what;
  }
  auto half = RenderLines(receiving(cases[0].files), 100, 10)[0];
  // Cut out the bar before counting, as the dots in "15.0 MiB" would otherwise count as empty
  // cells. The two counts may differ by one because an odd number of cells has no exact half.
  auto bar = half.substr(half.find('['), half.find(']') - half.find('[') + 1);
  EXPECT_LE(std::abs(std::count(bar.begin(), bar.end(), '#') - std::count(bar.begin(), bar.end(), '.')), 1)
      << half;
  auto unknown = RenderLines(receiving(cases[1].files), 100, 10)[0];
  EXPECT_FALSE(has(unknown, "%")) << unknown;
}

// A file being hashed to be seeded shows how far the read is, above the
// room's line, when there is room for it.
TEST(RenderLines, HashingShowsHowFarTheReadIs) {
  RoomView seeder;
  seeder.seededFiles = 2;
  seeder.seededBytes = 3 * MiB;
  // 100 of 400 MiB is 25%, and the remaining 300 MiB at 100 MiB/s give the ETA of 3.0 s.
  seeder.hashing = FileView{"hashing big.iso", 400 * MiB, 100 * MiB, 100.0 * MiB};
  auto lines = RenderLines(seeder, 100, 10);
  ASSERT_EQ(lines.size(), 2u);
  for (const char* part : {"hashing big.iso [", "25%", "100.0 MiB / 400.0 MiB", "100.0 MiB/s", "ETA 3.0s"})
    EXPECT_TRUE(has(lines[0], part)) << lines[0] << " lacks " << part;
  EXPECT_TRUE(has(lines[1], "seeding 2 files")) << lines[1];
  EXPECT_EQ(RenderLines(seeder, 100, 1).size(), 1u);
  // Beside files being received, it takes a line only when one is free.
  RoomView both = receiving({{"a.bin", 10 * MiB, 1 * MiB, 0}});
  both.hashing = seeder.hashing;
  // Three lines hold the file, the hashing and the room. With two, the hashing line is the one
  // that goes.
  EXPECT_EQ(RenderLines(both, 100, 3).size(), 3u);
  EXPECT_EQ(RenderLines(both, 100, 2).size(), 2u);
  EXPECT_FALSE(has(RenderLines(both, 100, 2)[0], "hashing"));
}

TEST(SummaryLines, SayWhatMovedWhereAndWithWhom) {
  struct Case {
    const char* what;
    Summary summary;
    std::vector<std::string> lines;
  };
  // Fields not named keep their defaults. The average is bytes over sending or receiving time
  // where that is set, otherwise over the whole run: 4096 MiB in 20 s is 204.8 MiB/s although the
  // run took 181 s, and 3 MiB in 65 s is 3072 / 65 = 47.3 KiB/s.
  const Case cases[] = {
      {"received all",
       {.files = 2,
        .filesComplete = 2,
        .received = 1024 * MiB,
        .seconds = 4,
        .folder = "/tmp/in",
        .peersHelping = 1},
       {"received 2 files, 1.0 GiB in 4.0s (256.0 MiB/s average) into /tmp/in from 1 peer"}},
      {"interrupted",
       {.files = 3,
        .filesComplete = 1,
        .received = 10 * MiB,
        .seconds = 20,
        .folder = "/d",
        .peersHelping = 2},
       {"received 10.0 MiB of 3 files (1 complete) in 20s (512.0 KiB/s average) into /d from 2 peers"}},
      {"seeder",
       {.sent = 3 * MiB, .seconds = 65, .peersServed = 2},
       {"sent 3.0 MiB in 1m05s (47.3 KiB/s average) to 2 peers"}},
      {"nothing", {.seconds = 12}, {"nothing received or sent in 12s"}},
      // Averages over the time data moved, not over the run's idle time.
      {"seeder idle most of the run",
       {.sent = 4096 * MiB, .seconds = 181, .sending = 20, .peersServed = 2},
       {"sent 4.0 GiB in 20s (204.8 MiB/s average) to 2 peers"}},
      {"receiver that waited",
       {.files = 1,
        .filesComplete = 1,
        .received = 100 * MiB,
        .seconds = 60,
        .receiving = 10,
        .folder = "/in",
        .peersHelping = 3},
       {"received 1 file, 100.0 MiB in 10s (10.0 MiB/s average) into /in from 3 peers"}},
      {"receiver with a forwarded peer",
       {.files = 1,
        .filesComplete = 1,
        .received = 100 * MiB,
        .seconds = 10,
        .folder = "/in",
        .peersHelping = 1,
        .peersForwarded = 1},
       {"received 1 file, 100.0 MiB in 10s (10.0 MiB/s average) into /in from 1 peer",
        "1 peer linked through the relay (forwarded)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SummaryLines(c.summary), c.lines) << c.what;
}

}  // namespace
}  // namespace nubix::ui
