// The live display as a person sees it: members run in tmux panes of the
// test's own tmux server, and the panes' screens are read back.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/room_fixture.h"
#include "support/wait_until.h"

namespace nubix::testing {
namespace {

constexpr std::int64_t MiB = 1 << 20;
const char* const TMUX = "/usr/bin/tmux";

// A tmux server of the test's own; each pane is a session of its own, of a
// fixed size. A pane's command keeps the pane (and its terminal state) after
// nubix ends, and tells nubix's exit status.
class Panes {
 public:
  explicit Panes(const fs::path& root)
      : socket_((root / "tmux.sock").string()), config_((root / "tmux.conf").string()) {
    // A clear from the screen's top corner is not kept in the history, which
    // the screens read back include.
    std::ofstream(config_) << "set -g scroll-on-clear off\n";
  }
  ~Panes() { tmux({"kill-server"}); }

  void Start(const std::string& name, const fs::path& dir, const std::string& args, int width = 100,
             const std::string& env = "") {
    std::string command = "trap : INT; cd '" + dir.string() + "' && env -u LOGGER " + env + " " +
                          NUBIX_BINARY + " " + args + "; echo \"[exit $?]\"; exec cat";
    auto started =
        tmux({"new-session", "-d", "-s", name, "-x", std::to_string(width), "-y", "16", "sh", "-c", command});
    ASSERT_EQ(started.status, 0) << started.err;
  }

  // The pane's screen with the lines scrolled off it, wrapped lines joined.
  std::string Screen(const std::string& name) {
    return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", name}).out;
  }

  // Waits until the screen matches `pattern`; the last screen seen.
  bool WaitFor(const std::string& name, const std::string& pattern, std::string& screen,
               std::chrono::milliseconds deadline = 30s) {
    std::regex re(pattern);
    return WaitUntil(
        [&] {
          screen = Screen(name);
          return std::regex_search(screen, re);
        },
        deadline, 10ms);
  }

  bool CursorShown(const std::string& name) {
    return tmux({"display-message", "-p", "-t", name, "#{cursor_flag}"}).out == "1\n";
  }
  void Keys(const std::string& name, const std::string& keys) { tmux({"send-keys", "-t", name, keys}); }

  // The pid of nubix in the pane: the child of the pane's shell.
  pid_t Member(const std::string& name) {
    std::string shell = tmux({"display-message", "-p", "-t", name, "#{pane_pid}"}).out;
    shell.pop_back();
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    pid_t pid = 0;
    children >> pid;
    return pid;
  }

 private:
  RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {TMUX, "-S", socket_, "-f", config_});
    return RunProcess(args, ProcessOptions{.env = {"TERM=xterm"}});
  }
  std::string socket_, config_;
};

class DisplayTest : public RoomFixture {
 protected:
  void SetUp() override {
    if (!fs::exists(TMUX)) GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
    RoomFixture::SetUp();
  }
  std::string relayArg() const { return "--relay " + relay(); }
};

TEST_F(DisplayTest, ReceiverShowsProgressThenSummarySeederShowsWhatItSent) {
  MakeFile("s", "big.bin", 500 * MiB, 5);
  Panes panes(root());
  std::string seen;
  panes.Start("seeder", root() / "s", relayArg() + " send --code 77-display-test big.bin");
  ASSERT_TRUE(
      panes.WaitFor("seeder", R"(seeding 1 file, 500\.0 MiB \| waiting for others in the room)", seen))
      << seen;

  fs::create_directories(root() / "r");
  panes.Start("receiver", root() / "r", relayArg() + " --one-time 77-display-test");
  // Some of the file in (a slow machine may show 0 B at first), then the
  // seeder held still: the receiver's display stands part way.
  ASSERT_TRUE(panes.WaitFor("receiver", R"(big\.bin +\[[#.]+\] +\d{1,2}% +[\d.]+ MiB / 500\.0 MiB)", seen))
      << seen;
  pid_t seeder = panes.Member("seeder");
  ASSERT_GT(seeder, 0);
  kill(seeder, SIGSTOP);
  ASSERT_TRUE(panes.WaitFor("receiver", R"(big\.bin +\[#*\.+\] +\d{1,2}% +[\d.]+ MiB / 500\.0 MiB)", seen))
      << seen;
  EXPECT_TRUE(
      std::regex_search(seen, std::regex(R"(\n1 peer linked \| down [\d.]+ (B|KiB|MiB|GiB)/s \| up)")))
      << seen;
  EXPECT_FALSE(panes.CursorShown("receiver"));
  std::cout << "--- receive in progress\n" << seen;
  kill(seeder, SIGCONT);

  ASSERT_TRUE(panes.WaitFor("receiver", R"(\[exit 0\])", seen, 60s)) << seen;
  std::string summary =
      R"(\nreceived 1 file, 500\.0 MiB in [\dms.h]+ \([\d.]+ (KiB|MiB|GiB)/s average\) into )" +
      (root() / "r").string() + R"( from 1 peer\n)";
  EXPECT_TRUE(std::regex_search(seen, std::regex(summary))) << seen;
  EXPECT_NE(seen.find("big.bin complete and verified"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("received big.bin chunk"), std::string::npos) << seen;  // folded into the display
  EXPECT_EQ(seen.find("peers linked"), std::string::npos) << seen;            // the display is gone
  EXPECT_TRUE(panes.CursorShown("receiver"));
  std::cout << "--- receive ended\n" << seen;
  EXPECT_TRUE(SameContent(root() / "s" / "big.bin", root() / "r" / "big.bin"));

  // A chunk asked again while the seeder was held still may go twice.
  ASSERT_TRUE(panes.WaitFor("seeder", R"(sent 50\d\.\d MiB to 1 peer)", seen)) << seen;
  EXPECT_EQ(seen.find("sending big.bin chunk"), std::string::npos) << seen;
  std::cout << "--- seeder\n" << seen;
  panes.Keys("seeder", "C-c");
  ASSERT_TRUE(panes.WaitFor(
      "seeder",
      R"(\nsent 50\d\.\d MiB in [\dms.h]+ \([\d.]+ (KiB|MiB|GiB)/s average\) to 1 peer\n\[exit 0\])", seen))
      << seen;
  EXPECT_TRUE(panes.CursorShown("seeder"));
  std::cout << "--- seeder after Ctrl-C\n" << seen;
}

// With another code phrase the relay lists nobody else; a narrow terminal
// still gets a whole line, and --debug shows the lines the display folds.
TEST_F(DisplayTest, WrongCodePhraseWaitsForOthers) {
  MakeFile("s", "f.bin", 3 * MiB, 6);
  Panes panes(root());
  std::string seen;
  panes.Start("seeder", root() / "s", "--debug " + relayArg() + " send --code right-phrase f.bin", 40);
  ASSERT_TRUE(panes.WaitFor("seeder", R"(\nseeding 1 file, 3\.0 MiB)", seen)) << seen;
  fs::create_directories(root() / "w");
  panes.Start("stranger", root() / "w", relayArg() + " --one-time wrong-phrase", 40);
  ASSERT_TRUE(panes.WaitFor("stranger", R"(\nwaiting for others in the room\n)", seen)) << seen;
  std::cout << "--- wrong code phrase\n" << seen;
  fs::create_directories(root() / "r");
  panes.Start("friend", root() / "r", relayArg() + " --one-time right-phrase", 40);
  ASSERT_TRUE(panes.WaitFor("friend", R"(\[exit 0\])", seen)) << seen;
  ASSERT_TRUE(panes.WaitFor("seeder", R"(sending f\.bin chunk 3/3)", seen)) << seen;
  // The display's line (the last one) fits the width and is drawn once.
  std::string screen = panes.Screen("seeder");
  std::istringstream lines(screen);
  std::string last;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) last = line;
  EXPECT_EQ(last.rfind("seeding 1 file, 3.0 MiB", 0), 0u) << screen;
  EXPECT_LT(last.size(), 40u) << last;
  EXPECT_EQ(screen.find("seeding 1 file"), screen.rfind("seeding 1 file")) << screen;
  panes.Keys("stranger", "C-c");
  // A one-time run stopped before it learned of any file has not done its job.
  ASSERT_TRUE(panes.WaitFor("stranger",
                            R"(\nnothing received or sent in [\dms.h]+\n)"
                            R"(nothing received: no file was offered in the room yet\n\[exit 130\])",
                            seen))
      << seen;
  EXPECT_TRUE(panes.CursorShown("stranger"));
}

// A member that is listed but does not answer (stopped: the kernel still
// accepts its connections, the handshake never comes) is told apart from an
// empty room; once it is gone from the list, the room is empty again.
TEST_F(DisplayTest, ListedMemberNotReachableIsToldApartFromEmptyRoom) {
  // Two members that have met (so both have joined), then stopped.
  auto a = Member("a", {"--one-time", "silent-room"});
  auto b = Member("b", {"--one-time", "silent-room"});
  ASSERT_TRUE(a->WaitFor("connected to peer")) << a->Stderr();
  ASSERT_TRUE(b->WaitFor("connected to peer")) << b->Stderr();
  a->Signal(SIGSTOP);
  b->Signal(SIGSTOP);
  Panes panes(root());
  std::string seen;
  fs::create_directories(root() / "late");
  panes.Start("late", root() / "late", relayArg() + " --one-time silent-room");
  ASSERT_TRUE(panes.WaitFor("late", R"(\n2 members listed, none reachable yet( \(.*\))?\n)", seen)) << seen;
  std::cout << "--- members listed, none reachable\n" << seen;
  a->Signal(SIGKILL);
  b->Signal(SIGKILL);
  ASSERT_TRUE(panes.WaitFor("late", R"(\nwaiting for others in the room\n)", seen)) << seen;
}

// A run that fails before anything moved ends with its error alone, the
// terminal given back.
TEST_F(DisplayTest, FailedRunShowsItsErrorWithoutSummary) {
  Panes panes(root());
  std::string seen;
  fs::create_directories(root() / "s");
  panes.Start("sender", root() / "s", relayArg() + " send --code failing missing.bin");
  ASSERT_TRUE(
      panes.WaitFor("sender", R"((^|\n)stat missing\.bin: no such file or directory\n\[exit 1\])", seen))
      << seen;
  EXPECT_EQ(seen.find("nothing received"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("waiting for others"), std::string::npos) << seen;
  EXPECT_TRUE(panes.CursorShown("sender"));
}

// With --stdout the display stays on the terminal (standard error) while the
// file goes to standard output, and the summary names where it went.
TEST_F(DisplayTest, StdoutReceiverKeepsTheDisplayOnTheTerminal) {
  MakeFile("s", "f.bin", 3 * MiB, 9);
  auto seeder = Member("s", {"send", "--code", "display-stdout", "f.bin"});
  ASSERT_TRUE(seeder->WaitFor("seeding f.bin"));
  Panes panes(root());
  std::string seen;
  fs::create_directories(root() / "r");
  panes.Start("stdout", root() / "r", relayArg() + " --stdout display-stdout > ../out.bin");
  ASSERT_TRUE(panes.WaitFor("stdout", R"(\[exit 0\])", seen)) << seen;
  EXPECT_TRUE(std::regex_search(
      seen, std::regex(R"(\nreceived 1 file, 3\.0 MiB in .* into standard output from 1 peer\n)")))
      << seen;
  EXPECT_EQ(seen.find("received f.bin chunk"), std::string::npos) << seen;  // folded into the display
  EXPECT_TRUE(SameContent(root() / "s" / "f.bin", root() / "out.bin"));
  EXPECT_TRUE(fs::is_empty(root() / "r"));
}

// A received tree's summary names the folder that holds all of it, not the
// folder of one of its files.
TEST_F(DisplayTest, TreeSummaryNamesTheFolderThatHoldsItAll) {
  MakeFile("s/docs/a", "one.txt", 10, 1);
  MakeFile("s/docs/b/c", "two.txt", 20, 2);
  auto seeder = Member("s", {"send", "--code", "display-tree", "docs"});
  ASSERT_TRUE(seeder->WaitFor("seeding docs/b/c/two.txt"));
  Panes panes(root());
  std::string seen;
  fs::create_directories(root() / "r");
  panes.Start("tree", root() / "r", relayArg() + " --one-time display-tree");
  ASSERT_TRUE(panes.WaitFor("tree", R"(\[exit 0\])", seen)) << seen;
  EXPECT_NE(seen.find("received 2 files, 30 B in"), std::string::npos) << seen;
  EXPECT_NE(seen.find(" into " + (root() / "r" / "docs").string() + " from 1 peer\n"), std::string::npos)
      << seen;
}

// TERM=dumb: no display, the usual lines (the per-chunk ones too) and a
// summary at the end. The seeder's standard error is a pipe: its lines are
// as they always were.
TEST_F(DisplayTest, DumbTerminalGetsLinesAndSummaryOnly) {
  MakeFile("s", "f.bin", 2 * MiB, 8);
  auto seeder = Member("s", {"send", "--code", "dumb-terminal", "f.bin"});
  ASSERT_TRUE(seeder->WaitFor("seeding f.bin"));
  Panes panes(root());
  std::string seen;
  fs::create_directories(root() / "r");
  panes.Start("dumb", root() / "r", relayArg() + " --one-time dumb-terminal", 100, "TERM=dumb");
  ASSERT_TRUE(panes.WaitFor("dumb", R"(\[exit 0\])", seen)) << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex(R"(received f\.bin chunk 2/2 from)"))) << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex(R"(\nreceived 1 file, 2\.0 MiB in .* from 1 peer\n)")))
      << seen;
  EXPECT_EQ(seen.find("linked"), std::string::npos) << seen;
  ASSERT_TRUE(seeder->WaitFor("sending f.bin chunk 2/2"));
  EXPECT_EQ(seeder->Stderr().find('\x1b'), std::string::npos);
  EXPECT_EQ(seeder->Stderr().find("sent "), std::string::npos);
}

// Peers are counted by member over the run: two receivers one after the
// other, one of them on the plain wire (whose two links count once), are two
// peers the seeder served, though never two were linked at once. Many files
// show one bar for them all above theirs.
TEST_F(DisplayTest, PeersAreCountedByMemberOverTheRun) {
  for (int i = 0; i < 3; ++i) MakeFile("s/docs", "part" + std::to_string(i) + ".bin", 100 * MiB, 20 + i);
  Panes panes(root());
  std::string seen;
  panes.Start("seeder", root() / "s", relayArg() + " send --code display-peers docs");
  ASSERT_TRUE(panes.WaitFor("seeder", R"(seeding 3 files, 300\.0 MiB \| waiting for others)", seen)) << seen;

  fs::create_directories(root() / "r");
  panes.Start("receiver", root() / "r", relayArg() + " --one-time display-peers");
  ASSERT_TRUE(
      panes.WaitFor("receiver", R"(\nall 3 files +\[[#.]+\] +\d{1,2}% +[\d.]+ MiB / 300\.0 MiB)", seen))
      << seen;
  pid_t seeder = panes.Member("seeder");
  ASSERT_GT(seeder, 0);
  kill(seeder, SIGSTOP);
  ASSERT_TRUE(panes.WaitFor(
      "receiver",
      R"(\nall 3 files +\[[#.]+\] +\d{1,2}% .*\n(docs/part\d\.bin +\[[#.]+\] .*\n){3}1 peer linked)", seen))
      << seen;
  std::cout << "--- three files, one bar for them all\n" << seen;
  kill(seeder, SIGCONT);
  ASSERT_TRUE(panes.WaitFor("receiver", R"(\[exit 0\])", seen, 60s)) << seen;
  EXPECT_NE(seen.find("received 3 files, 300.0 MiB in"), std::string::npos) << seen;
  ASSERT_TRUE(panes.WaitFor("seeder", R"(\| sent 30\d\.\d MiB to 1 peer\b)", seen)) << seen;

  fs::create_directories(root() / "plain");
  auto plain = Member("plain", {"--one-time", "display-peers"}, {"NUBIX_WIRE=plain"});
  ASSERT_EQ(plain->Wait(60s), 0) << plain->Stderr();
  ASSERT_TRUE(panes.WaitFor("seeder", R"(\| sent [\d.]+ MiB to 2 peers\b)", seen)) << seen;
  std::cout << "--- seeder after two receivers\n" << seen;
  panes.Keys("seeder", "C-c");
  ASSERT_TRUE(panes.WaitFor(
      "seeder", R"(\nsent [\d.]+ MiB in [\dms.h]+ \([\d.]+ (MiB|GiB)/s average\) to 2 peers\n\[exit 0\])",
      seen))
      << seen;
}

// A receiver whose phrase has a typo is alone in a room of its own: after
// about 10 s its display says what to check; the sender, for whom waiting
// is normal, is never told so.
TEST_F(DisplayTest, ReceiverAloneInTheRoomIsToldWhatToCheck) {
  MakeFile("s", "f.bin", 1 * MiB, 3);
  Panes panes(root());
  std::string seen;
  panes.Start("seeder", root() / "s", relayArg() + " send --code 0524-canal-nova-result-pretty-adam f.bin");
  ASSERT_TRUE(panes.WaitFor("seeder", R"(\| waiting for others in the room\n)", seen)) << seen;
  fs::create_directories(root() / "r");
  panes.Start("typo", root() / "r", relayArg() + " --one-time 0524-canal-nova-result-pretty-adamx");
  ASSERT_TRUE(panes.WaitFor("typo", R"(\nwaiting for others in the room\n)", seen)) << seen;
  ASSERT_TRUE(
      panes.WaitFor("typo", R"(\nnobody else in the room yet: check the phrase and the relay\n)", seen, 30s))
      << seen;
  std::cout << "--- a typo'd phrase\n" << seen;
  EXPECT_EQ(panes.Screen("seeder").find("nobody else"), std::string::npos) << panes.Screen("seeder");
  panes.Keys("typo", "C-c");
  ASSERT_TRUE(panes.WaitFor("typo", R"(\[exit 130\])", seen)) << seen;
}

// A folder of many files keeps the code phrase on the screen: the line a
// file that a seeder logs is folded into the display's "seeding N files".
TEST_F(DisplayTest, FolderOfManyFilesKeepsTheCodeOnTheScreen) {
  for (int i = 0; i < 40; ++i) MakeFile("s/docs", "f" + std::to_string(i) + ".txt", 100 + i, 40 + i);
  Panes panes(root());
  std::string seen;
  panes.Start("seeder", root() / "s", relayArg() + " send --code display-folder docs");
  ASSERT_TRUE(panes.WaitFor("seeder", R"(\nseeding 40 files, [\d.]+ KiB \| waiting for others)", seen))
      << seen;
  EXPECT_EQ(seen.find("seeding docs/f"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Code is: display-folder\n"), std::string::npos) << seen;
}

// The files given to send are hashed after the code phrase is shown, with
// how far the read is on the display.
TEST_F(DisplayTest, HashingShowsOnTheDisplayAfterTheCode) {
  MakeFile("s", "big.bin", 1024 * MiB, 11);
  Panes panes(root());
  std::string seen;
  panes.Start("seeder", root() / "s", relayArg() + " send --code display-hashing big.bin");
  ASSERT_TRUE(panes.WaitFor(
      "seeder", R"(Code is: display-hashing\n(.*\n)*hashing big\.bin +\[[#.]+\] +\d{1,2}% )", seen))
      << seen;
  std::cout << "--- hashing\n" << seen;
  ASSERT_TRUE(
      panes.WaitFor("seeder", R"(\nseeding 1 file, 1\.0 GiB \| waiting for others in the room\n)", seen))
      << seen;
  EXPECT_EQ(seen.find("hashing big.bin"), std::string::npos) << seen;
}

}  // namespace
}  // namespace nubix::testing
