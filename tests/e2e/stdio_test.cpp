// Standard streams as file ends: a receiver that writes the room's one file to
// standard output (--stdout), and a seeder of what it reads from standard
// input (send -).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "support/file_content.h"
#include "support/last_line.h"
#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

constexpr std::int64_t MiB = 1 << 20;

using StdioTest = RoomFixture;

// The names in a folder, hidden ones included.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Runs `script` with bash in `cwd`, with $0 the nubix binary and $1 the relay.
std::unique_ptr<Process> inBash(const fs::path& cwd, const std::string& relay, const std::string& script) {
  return std::make_unique<Process>(std::vector<std::string>{"/bin/bash", "-c", script, NUBIX_BINARY, relay},
                                   ProcessOptions{.unset = {"LOGGER"}, .cwd = cwd.string()});
}

// The file of several chunks comes out on standard output byte for byte,
// in file order, and nothing else does; nothing is written into the folder.
TEST_F(StdioTest, StdoutReceivesTheFileAndKeepsNothing) {
  auto original = MakeFile("seeder", "f.bin", 5 * MiB + 4321, 21);
  auto seeder = Member("seeder", {"send", "--code", "to-stdout", "f.bin"});
  ASSERT_TRUE(seeder->WaitFor("seeding f.bin")) << seeder->Stderr();
  auto r = Member("r", {"--stdout", "to-stdout"});
  ASSERT_EQ(r->Wait(60s), 0) << r->Stderr();
  r->WaitForStreamsClosed();
  EXPECT_TRUE(r->Stdout() == ReadFileContent(original))
      << "standard output holds " << r->Stdout().size() << " bytes";
  EXPECT_NE(r->Stderr().find("f.bin complete and verified"), std::string::npos) << r->Stderr();
  EXPECT_TRUE(entries(root() / "r").empty());
}

// A second file ends the run when it is learned, and a file that fails its
// digest says the data already written is bad: status 1, the line on
// standard error, never among the file's bytes.
TEST_F(StdioTest, StdoutRunFailsOnASecondFileOrBadData) {
  const std::string a = ReadFileContent(MakeFile("two", "a.bin", 2 * MiB, 22));
  const std::string b = ReadFileContent(MakeFile("two", "b.bin", 1000, 23));
  auto two = Member("two", {"send", "--code", "two-files", "a.bin", "b.bin"});
  ASSERT_TRUE(two->WaitFor("seeding b.bin")) << two->Stderr();
  MakeFile("bad", "f.bin", 3 * MiB, 24);
  auto bad = Member("bad", {"send", "--code", "bad-data", "f.bin"});
  ASSERT_TRUE(bad->WaitFor("seeding f.bin")) << bad->Stderr();
  const std::string changed = ReadFileContent(MakeFile("bad", "f.bin", 3 * MiB, 25));  // served as it is now

  struct Case {
    const char* code;
    std::set<std::string> lines;       // the last line of standard error is one of these
    std::vector<std::string> sources;  // standard output is a prefix of one of these
    bool whole;                        // ... and all of it
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"two-files",
       {"the room holds more than one file (a.bin and b.bin); --stdout takes a room of one file",
        "the room holds more than one file (b.bin and a.bin); --stdout takes a room of one file"},
       {a, b},
       false,
       {}},
      {"bad-data",
       {"f.bin failed hash verification after transfer; the data written to standard output is bad"},
       {changed},
       true,
       // A plain receiver, for which the whole-file check is the only one: a
       // member of the digests feature refuses each changed chunk instead.
       {"NUBIX_WIRE=plain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = Member(c.code + std::string("-r"), {"--stdout", c.code}, c.env);
    ASSERT_EQ(r->Wait(60s), 1) << r->Stderr();
    r->WaitForStreamsClosed();
    EXPECT_EQ(c.lines.count(LastLine(r->Stderr())), 1u) << r->Stderr();
    const std::string out = r->Stdout();
    EXPECT_TRUE(std::any_of(c.sources.begin(), c.sources.end(),
                            [&](const std::string& source) {
                              return c.whole ? source == out : source.compare(0, out.size(), out) == 0;
                            }))
        << "standard output holds only file bytes, " << out.size() << " of them";
    EXPECT_TRUE(entries(root() / (c.code + std::string("-r"))).empty());
  }
}

// A reader that goes away early ends the run with an error line, neither a
// crash by SIGPIPE nor a hang.
TEST_F(StdioTest, StdoutClosedEarlyEndsTheRun) {
  MakeFile("seeder", "f.bin", 4 * MiB, 26);
  auto seeder = Member("seeder", {"send", "--code", "closed-early", "f.bin"});
  ASSERT_TRUE(seeder->WaitFor("seeding f.bin")) << seeder->Stderr();
  fs::create_directories(root() / "r");
  auto r = inBash(root() / "r", relay(), R"(
    timeout 60 "$0" --relay "$1" --stdout closed-early | head -c 10 >/dev/null
    echo "nubix: ${PIPESTATUS[0]}"
  )");
  ASSERT_EQ(r->Wait(90s), 0) << r->Stderr();
  r->WaitForStreamsClosed();
  EXPECT_EQ(r->Stdout(), "nubix: 1\n") << r->Stderr();
  EXPECT_EQ(LastLine(r->Stderr()), "could not receive f.bin: write standard output: broken pipe")
      << r->Stderr();
}

// What send reads from standard input (a pipe) reaches another member under
// "stdin" or the name in NUBIX_STDIN_NAME, and its temporary file is gone
// once the seeder is interrupted.
TEST_F(StdioTest, SendSeedsStandardInput) {
  struct Case {
    const char* dir;
    const char* path;
    std::vector<std::string> env;
    const char* name;
  };
  const Case cases[] = {
      {"dash", "-", {}, "stdin"},
      {"named", "-", {"NUBIX_STDIN_NAME=notes.txt"}, "notes.txt"},
      {"device", "/dev/stdin", {}, "stdin"},
  };
  unsigned seed = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const fs::path tmp = root() / c.dir / "tmp";
    fs::create_directories(tmp);
    const std::string content = ReadFileContent(MakeFile(c.dir, "input", 2 * MiB + 77, ++seed));
    auto env = c.env;
    env.push_back("TMPDIR=" + tmp.string());
    const std::string code = std::string("from-stdin-") + c.dir;
    auto seeder = Member(c.dir, {"send", "--code", code, c.path}, env, content);
    ASSERT_TRUE(seeder->WaitFor(std::string("seeding ") + c.name)) << seeder->Stderr();
    ASSERT_EQ(entries(tmp).size(), 1u) << "standard input is kept in TMPDIR";
    EXPECT_EQ(entries(tmp).begin()->rfind("nubix-stdin-", 0), 0u);
    auto r = Member(std::string(c.dir) + "-r", {"--one-time", code});
    ASSERT_EQ(r->Wait(60s), 0) << r->Stderr();
    EXPECT_TRUE(ReadFileContent(root() / (std::string(c.dir) + "-r") / c.name) == content);
    seeder->Signal(SIGINT);
    ASSERT_EQ(seeder->Wait(20s), 0) << seeder->Stderr();
    EXPECT_TRUE(entries(tmp).empty()) << "the temporary file is removed at exit";
  }
}

// A name in NUBIX_STDIN_NAME that a receiver would refuse, standard input
// given twice, and a full disk under TMPDIR fail with one line; no temporary
// file stays behind.
TEST_F(StdioTest, SendOfStandardInputFails) {
  fs::create_directories(root() / "s" / "tmp");
  for (const char* name : {"../up", "a/b", "..", ".hidden"}) {
    SCOPED_TRACE(name);
    auto s =
        Member("s", {"send", "--code", "bad-name", "-"},
               {std::string("NUBIX_STDIN_NAME=") + name, "TMPDIR=" + (root() / "s" / "tmp").string()}, "x");
    ASSERT_EQ(s->Wait(20s), 1) << s->Stderr();
    s->WaitForStreamsClosed();
    EXPECT_EQ(LastLine(s->Stdout()),
              std::string(name) +
                  " is not a name a file can be offered under: NUBIX_STDIN_NAME must be a "
                  "plain file name");
    EXPECT_TRUE(entries(root() / "s" / "tmp").empty());
  }
  auto twice = Member("s", {"send", "--code", "twice", "-", "/dev/stdin"}, {}, "x");
  ASSERT_EQ(twice->Wait(20s), 1) << twice->Stderr();
  twice->WaitForStreamsClosed();
  EXPECT_EQ(LastLine(twice->Stdout()),
            "standard input can be seeded only once (- and /dev/stdin both name it)");
  // A tmpfs of 1 MiB, seen only in a mount namespace of its own.
  const std::string tmp = (root() / "s" / "tmp").string();
  const std::string script = "mount -t tmpfs -o size=1m nubix '" + tmp + "' || exit 99\n" + "TMPDIR='" + tmp +
                             "' \"$0\" --relay \"$1\" send --code full-tmp -\n" + "echo \"send: $?\"\n" +
                             "ls -A '" + tmp + "'\n";
  auto s = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, NUBIX_BINARY, relay()},
      ProcessOptions{
          .unset = {"LOGGER"}, .cwd = (root() / "s").string(), .input = std::string(3 * MiB, 'x')});
  ASSERT_EQ(s->Wait(30s), 0) << s->Stderr();
  s->WaitForStreamsClosed();
  const std::string want = "could not keep standard input in " + tmp + ": write " + tmp + "/nubix-stdin-";
  EXPECT_NE(s->Stdout().find(want), std::string::npos) << s->Stdout();
  EXPECT_NE(s->Stdout().find(": no space left on device\nsend: 1\n"), std::string::npos) << s->Stdout();
  EXPECT_EQ(LastLine(s->Stdout()), "send: 1") << "nothing left in tmp";
}

}  // namespace
}  // namespace nubix::testing
