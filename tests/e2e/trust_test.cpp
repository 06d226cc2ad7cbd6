// Results a receiver can trust: nothing is written into a file nubix did not
// make for the download, a file is verified before it counts, a run that
// cannot finish says why and ends, and seeded files never share a name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "support/file_content.h"
#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

constexpr std::int64_t MiB = 1 << 20;

using TrustTest = RoomFixture;

void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// The names in a folder, hidden ones included.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Runs `script` with sh in a mount namespace of its own, in `cwd`, with $0
// the nubix binary and $1 the relay: what it mounts only it sees. A script
// execs its last nubix, or bounds each with timeout, so that nothing
// outlives the process the test waits for.
std::unique_ptr<Process> inMountNamespace(const fs::path& cwd, const std::string& relay,
                                          const std::string& script) {
  return std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, NUBIX_BINARY, relay},
      ProcessOptions{.unset = {"LOGGER"}, .cwd = cwd.string()});
}

// An output folder that is missing, not a folder or not writable ends the
// run at once, with one line.
TEST_F(TrustTest, UnusableOutputFolderFailsAtStart) {
  fs::create_directories(root() / "r" / "ro");
  writeFile(root() / "r" / "plain-file", "x");
  struct Case {
    const char* name;
    std::string script;  // in root()/r
    std::string line;
  };
  const Case cases[] = {
      {"missing", R"(exec "$0" --relay "$1" --out missing --one-time code)",
       "output folder missing does not exist\n"},
      {"a file", R"(exec "$0" --relay "$1" --out plain-file --one-time code)",
       "output folder plain-file is not a folder\n"},
      {"read-only",
       R"(mount -t tmpfs -o ro,size=1m nubix ro && exec "$0" --relay "$1" --out ro --one-time code)",
       "cannot write into output folder ro: read-only file system\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = inMountNamespace(root() / "r", relay(), c.script);
    ASSERT_EQ(r->Wait(20s), 1) << r->Stderr();
    r->WaitForStreamsClosed();
    EXPECT_EQ(r->Stdout(), c.line);
    EXPECT_EQ(r->Stderr().find("connected to peer"), std::string::npos) << "it never joined";
  }
}

// A seeder receives into its output folder (the working folder unless --out
// says otherwise), checked as a receiver's is; one that cannot write there
// still seeds, says once that it receives nothing, and takes no file from
// the others of the room.
TEST_F(TrustTest, SeederWithAFolderItCannotWriteSeedsAndReceivesNothing) {
  fs::create_directories(root() / "r" / "ro");
  auto mine = MakeFile("r", "mine.bin", 2 * MiB + 3, 4);
  auto theirs = MakeFile("other", "theirs.bin", MiB + 9, 5);
  auto other = Member("other", {"send", "--code", "read-only-seeder", "theirs.bin"});
  ASSERT_TRUE(other->WaitFor("seeding theirs.bin")) << other->Stderr();
  auto seeder = inMountNamespace(
      root() / "r", relay(),
      R"(mount -t tmpfs -o ro,size=1m nubix ro && cd ro && exec "$0" --relay "$1" send --code read-only-seeder ../mine.bin)");
  ASSERT_TRUE(
      seeder->WaitFor("cannot write into output folder .: read-only file system; seeding only, "
                      "receiving no files from others"))
      << seeder->Stderr();
  auto receiver = Member("recv", {"--one-time", "read-only-seeder"});
  ASSERT_EQ(receiver->Wait(60s), 0) << receiver->Stderr();
  EXPECT_TRUE(SameContent(mine, root() / "recv" / "mine.bin"));
  EXPECT_TRUE(SameContent(theirs, root() / "recv" / "theirs.bin"));
  ASSERT_TRUE(seeder->WaitFor("connected to peer")) << seeder->Stderr();
  EXPECT_EQ(seeder->Stderr().find("theirs.bin"), std::string::npos) << seeder->Stderr();
}

// A seeder whose file changed after it was hashed serves content that fails
// the digest: the one-time receiver ends with status 1 and names the file.
// The receiver is plain, for which the whole-file check is the only one (a
// member of the digests feature refuses each changed chunk instead).
// The seeder's file changed after it was seeded. Over the plain wire each of
// the copies fails the whole-file check; with per-chunk digests each chunk
// fails its digest (the seeder is redialled each time) until the file fails.
TEST_F(TrustTest, OneTimeRunWithAFileThatFailedVerificationFails) {
  MakeFile("seeder", "f.bin", 3 * MiB, 1);
  auto seeder = Member("seeder", {"send", "--code", "changed-under-it", "f.bin"});
  ASSERT_TRUE(seeder->WaitFor("seeding f.bin")) << seeder->Stderr();
  MakeFile("seeder", "f.bin", 3 * MiB, 2);
  struct Case {
    const char* dir;
    std::vector<std::string> env;
    std::string failure;  // the error's start
  };
  const Case cases[] = {
      {"plain", {"NUBIX_WIRE=plain"}, "f.bin failed hash verification after transfer"},
      {"digests", {}, "f.bin failed hash verification: 3 chunks in a row failed their digests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    fs::create_directories(root() / c.dir);
    auto r = Member(c.dir, {"--one-time", "changed-under-it"}, c.env);
    ASSERT_EQ(r->Wait(60s), 1) << r->Stderr();
    r->WaitForStreamsClosed();
    EXPECT_EQ(r->Stdout().rfind(c.failure, 0), 0u) << r->Stdout();
    EXPECT_NE(r->Stderr().find(c.failure), std::string::npos);
  }
}

// A file at the name without a record of nubix is never written into: of the
// right content it is the finished file, else the download goes beside it.
TEST_F(TrustTest, FileWithoutRecordIsNeverWrittenInto) {
  const std::int64_t size = 3 * MiB + 5;
  auto original = MakeFile("seeder", "f.bin", size, 3);
  auto seeder = Member("seeder", {"send", "--code", "no-record", "f.bin"});
  ASSERT_TRUE(seeder->WaitFor("seeding f.bin")) << seeder->Stderr();
  const std::string content = ReadFileContent(original);
  // What an earlier version left of an interrupted download: the first
  // chunk, zeros after it.
  std::string earlierPartial(content.size(), '\0');
  earlierPartial.replace(0, MiB, content.substr(0, MiB));
  std::string other = content;
  other[MiB + 7] ^= 1;
  struct Case {
    const char* dir;
    std::string there;  // at f.bin before the run
    bool finished;      // it is the file: nothing is fetched
  };
  const Case cases[] = {
      {"same", content, true},
      {"other", other, false},
      {"earlier-partial", earlierPartial, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    fs::create_directories(root() / c.dir);
    writeFile(root() / c.dir / "f.bin", c.there);
    auto r = Member(c.dir, {"--one-time", "no-record"});
    ASSERT_EQ(r->Wait(60s), 0) << r->Stderr();
    EXPECT_TRUE(ReadFileContent(root() / c.dir / "f.bin") == c.there) << "never written into";
    EXPECT_EQ(r->Stderr().find("resuming"), std::string::npos) << r->Stderr();
    if (c.finished) {
      EXPECT_EQ(entries(root() / c.dir), std::set<std::string>{"f.bin"});
      EXPECT_EQ(r->Stderr().find("received f.bin chunk"), std::string::npos) << r->Stderr();
      EXPECT_NE(r->Stderr().find("f.bin complete and verified"), std::string::npos) << r->Stderr();
    } else {
      EXPECT_EQ(entries(root() / c.dir), (std::set<std::string>{"f.bin", "f (1).bin"}));
      EXPECT_TRUE(SameContent(original, root() / c.dir / "f (1).bin"));
      EXPECT_NE(r->Stderr().find("receiving f.bin into f (1).bin"), std::string::npos) << r->Stderr();
    }
  }
}

// Files of one name given to send are offered under names of their own, so
// that a member that speaks only the protocol (which resumes into a file of
// the right size at the name) receives each into a file of its own. A member
// with every extension in the same room receives them too.
TEST_F(TrustTest, SeededFilesOfOneNameReachPlainMembersApart) {
  auto a = MakeFile("seeder/a", "y.txt", 1000, 11);
  auto b = MakeFile("seeder/b", "y.txt", 1000, 12);  // same size, other content
  auto c = MakeFile("seeder/c", "y.txt", 1000, 11);  // the same file as a
  auto d = MakeFile("seeder/d", "y.txt", 2000, 13);  // another size
  auto seeder = Member("seeder", {"send", "--code", "one-name", "a/y.txt", "b/y.txt", "c/y.txt", "d/y.txt"});
  ASSERT_TRUE(seeder->WaitFor("d/y.txt is offered as y (2).txt: another seeded file is named y.txt"))
      << seeder->Stderr();
  EXPECT_NE(seeder->Stderr().find("b/y.txt is offered as y (1).txt: another seeded file is named y.txt"),
            std::string::npos)
      << seeder->Stderr();
  EXPECT_EQ(seeder->Stderr().find("c/y.txt is offered"), std::string::npos) << "the same file keeps its name";

  ::setenv("NUBIX_WIRE", "plain", 1);
  auto plain = Member("plain", {"one-name"});
  ::unsetenv("NUBIX_WIRE");
  auto extended = Member("extended", {"--one-time", "one-name"});
  ASSERT_EQ(extended->Wait(60s), 0) << extended->Stderr();
  ASSERT_TRUE(plain->WaitFor("y (2).txt complete and verified", Process::Stream::err, 60s))
      << plain->Stderr();
  ASSERT_TRUE(plain->WaitFor("y (1).txt complete and verified", Process::Stream::err, 60s))
      << plain->Stderr();
  ASSERT_TRUE(plain->WaitFor("y.txt complete and verified", Process::Stream::err, 60s)) << plain->Stderr();
  EXPECT_EQ(entries(root() / "plain"), (std::set<std::string>{"y.txt", "y (1).txt", "y (2).txt"}));
  EXPECT_TRUE(SameContent(a, root() / "plain" / "y.txt"));
  EXPECT_TRUE(SameContent(b, root() / "plain" / "y (1).txt"));
  EXPECT_TRUE(SameContent(d, root() / "plain" / "y (2).txt"));
  // The extended member may place them otherwise; it holds the three files.
  std::multiset<std::string> want{ReadFileContent(a), ReadFileContent(b), ReadFileContent(d)}, got;
  for (const auto& e : fs::directory_iterator(root() / "extended")) got.insert(ReadFileContent(e.path()));
  EXPECT_TRUE(got == want) << "the extended member holds other content";
  EXPECT_TRUE(SameContent(a, c));
}

// The files being received have their space reserved as they are opened: of
// two files of 20 MiB for 30 MiB free, each of which would fit alone, the
// second is refused before it starts, in one line, while the rest of the room
// is received; the one-time run then ends naming it, the disk never full.
// With room made, the same command receives it.
TEST_F(TrustTest, FileThatDoesNotFitIsRefusedUpFront) {
  for (const char* name : {"a.bin", "b.bin"}) MakeFile("seeder", name, 20 * MiB, name[0]);
  MakeFile("seeder", "c.bin", 3 * MiB, 3);
  auto seeder = Member("seeder", {"send", "--code", "full-disk", "a.bin", "b.bin", "c.bin"});
  ASSERT_TRUE(seeder->WaitFor("seeding c.bin")) << seeder->Stderr();
  fs::create_directories(root() / "r" / "in");
  auto r = inMountNamespace(root() / "r", relay(), R"(
    mount -t tmpfs -o size=30m nubix in || exit 99
    timeout 60 "$0" --relay "$1" --out in --one-time full-disk
    echo "first run: $?"
    ls -A in | tr '\n' ' '; echo
    mount -o remount,size=64m in || exit 99
    timeout 60 "$0" --relay "$1" --out in --one-time full-disk
    echo "second run: $?"
    for f in a b c; do cmp -s ../seeder/$f.bin in/$f.bin && echo "same $f"; done
    ls -A in | tr '\n' ' '; echo
  )");
  ASSERT_EQ(r->Wait(120s), 0) << r->Stderr();
  r->WaitForStreamsClosed();
  std::smatch m;
  const std::string out = r->Stdout();
  ASSERT_TRUE(std::regex_match(
      out, m,
      std::regex("not enough space for in/([ab])\\.bin: it needs 20\\.0 MB and [\\d.]+ MB is free\n"
                 "first run: 1\n"
                 "([abc]\\.bin )+\n"
                 "second run: 0\n"
                 "same a\nsame b\nsame c\n"
                 "a\\.bin b\\.bin c\\.bin \n")))
      << out;
  const std::string refused = m[1].str() + ".bin";
  const std::string kept = refused == "a.bin" ? "b.bin" : "a.bin";
  EXPECT_NE(out.find("first run: 1\n" + kept + " c.bin \n"), std::string::npos)
      << "the rest was received, and nothing of " << refused << " was made: " << out;
  const std::string err = r->Stderr();
  EXPECT_NE(err.find("not enough space for in/" + refused + ": it needs 20.0 MB and "), std::string::npos)
      << err;
  EXPECT_EQ(err.find("no space left on device"), std::string::npos) << "the disk never filled: " << err;
  EXPECT_NE(err.find(kept + " complete and verified"), std::string::npos) << err;
  EXPECT_NE(err.find(refused + " complete and verified"), std::string::npos) << err;
}

}  // namespace
}  // namespace nubix::testing
