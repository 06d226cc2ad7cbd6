// `send` shows the code phrase only for a run that can start: a file that
// cannot be read, a relay that is down, a name for standard input that a
// receiver would refuse and a full temporary folder end the run with their
// error alone, before "Code is:" and the line for the other computer.
#include <gtest/gtest.h>

#include "support/last_line.h"
#include "support/room_fixture.h"

namespace nubix::testing {
namespace {

class SendStartTest : public RoomFixture {};

TEST_F(SendStartTest, ARunThatCannotStartShowsNoCode) {
  MakeFile("s", "f.bin", 1000, 1);
  const fs::path tmp = root() / "s" / "tmp";
  fs::create_directories(tmp);
  const std::string down = "127.0.0.1:" + std::to_string(FreePort());
  // A tmpfs of 64 KiB, filled, seen only in a mount namespace of its own.
  const std::string fill = "mount -t tmpfs -o size=64k nubix '" + tmp.string() + "' || exit 99\n" +
                           "cat /dev/zero > '" + tmp.string() + "/fill' 2>/dev/null\n" + "TMPDIR='" +
                           tmp.string() + "' exec \"$0\" --relay \"$1\" send --code full-tmp -\n";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string error;  // the start of the one line shown
  } cases[] = {
      {"missing file",
       {NUBIX_BINARY, "--relay", relay(), "send", "f.bin", "missing.bin"},
       {},
       "stat missing.bin: no such file or directory"},
      {"relay down",
       {NUBIX_BINARY, "--relay", down, "send", "f.bin"},
       {},
       "could not join room: comm.NewConnection failed: "},
      {"bad stdin name",
       {NUBIX_BINARY, "--relay", relay(), "send", "-"},
       {"NUBIX_STDIN_NAME=../up", "TMPDIR=" + tmp.string()},
       "../up is not a name a file can be offered under: NUBIX_STDIN_NAME must be a plain file name"},
      {"temporary folder missing",
       {NUBIX_BINARY, "--relay", relay(), "send", "-"},
       {"TMPDIR=" + (root() / "nowhere").string()},
       "could not keep standard input: create a temporary file in " + (root() / "nowhere").string() +
           ": no such file or directory"},
      {"full temporary folder",
       {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", fill, NUBIX_BINARY, relay()},
       {},
       "could not keep standard input in " + tmp.string() + ": no space left on device"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(c.argv, ProcessOptions{.env = c.env,
                                               .unset = {"LOGGER", "NUBIX_RELAY"},
                                               .cwd = (root() / "s").string(),
                                               .input = std::string("x")});
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.out << r.err;
    EXPECT_EQ(r.out.find("Code is"), std::string::npos) << c.what << ": " << r.out;
    EXPECT_EQ(r.out.rfind(c.error, 0), 0u) << c.what << ": " << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << c.what << ": one line, not " << r.out;
  }
  // Nothing of standard input was kept (the full folder holds its filler only).
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace nubix::testing
